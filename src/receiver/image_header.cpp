// Reads the pixel size an encoded image declares in its header.
#include "receiver/image_header.h"

#include <cstring>

namespace {

uint32_t Be16(const unsigned char* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t Be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint32_t Le16(const unsigned char* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t Le32(const unsigned char* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

constexpr DeclaredSize kUnknown{false, 0, 0};

DeclaredSize Png(const unsigned char* d, size_t n)
{
    // Signature, then the IHDR chunk: length, type, width, height (big-endian).
    if (n < 24 || std::memcmp(d + 12, "IHDR", 4) != 0) {
        return kUnknown;
    }
    return {true, Be32(d + 16), Be32(d + 20)};
}

DeclaredSize Jpeg(const unsigned char* d, size_t n)
{
    // Walk the marker segments up to the first start-of-frame.
    size_t i = 2;
    while (i + 4 <= n) {
        if (d[i] != 0xFF) {
            // Decoders skip stray bytes before a marker and read the frame
            // header behind them, so that is the size to check.
            ++i;
            continue;
        }
        const unsigned char marker = d[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;  // markers without a length
            continue;
        }
        const size_t length = Be16(d + i + 2);
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (i + 9 > n) {
                return kUnknown;
            }
            return {true, Be16(d + i + 7), Be16(d + i + 5)};
        }
        if (marker == 0xDA || length < 2) {  // image data before any frame header
            return kUnknown;
        }
        i += 2 + length;
    }
    return kUnknown;
}

DeclaredSize Gif(const unsigned char* d, size_t n)
{
    if (n < 10) {
        return kUnknown;
    }
    return {true, Le16(d + 6), Le16(d + 8)};
}

DeclaredSize Bmp(const unsigned char* d, size_t n)
{
    if (n < 26) {
        return kUnknown;
    }
    const uint32_t headerSize = Le32(d + 14);
    if (headerSize == 12) {  // OS/2 core header: 16-bit sizes
        return {true, Le16(d + 18), Le16(d + 20)};
    }
    // Signed sizes; a negative height means a top-down bitmap.
    const auto magnitude = [](uint32_t v) { return (v & 0x80000000u) ? 0u - v : v; };
    return {true, magnitude(Le32(d + 18)), magnitude(Le32(d + 22))};
}

}  // namespace

DeclaredSize DeclaredImageSize(const unsigned char* data, size_t size)
{
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0) {
        return Png(data, size);
    }
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        return Jpeg(data, size);
    }
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0)) {
        return Gif(data, size);
    }
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        return Bmp(data, size);
    }
    return kUnknown;
}

bool FramePixelsAllowed(uint64_t width, uint64_t height)
{
    // Both fit in 32 bits, so the product can't overflow 64.
    return width * height <= kMaxFramePixels;
}
