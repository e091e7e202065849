// Draws and JPEG-encodes the sender's test animation.
#include "demo_frames.h"

#include <algorithm>
#include <string>

#include <turbojpeg.h>

namespace {

// 5x7 block digits, one row per byte, the leftmost block in bit 4.
constexpr unsigned char kDigitRows[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

struct Rgb {
    unsigned char r, g, b;
};

// Fills the part of the rectangle that lies inside the image.
void FillRect(std::vector<unsigned char>& rgb, int width, int height, long x, long y, long w, long h, Rgb c)
{
    const long x0 = std::max(0L, x), y0 = std::max(0L, y);
    const long x1 = std::min<long>(width, x + w), y1 = std::min<long>(height, y + h);
    for (long row = y0; row < y1; ++row) {
        unsigned char* p = &rgb[(static_cast<size_t>(row) * width + x0) * 3];
        for (long col = x0; col < x1; ++col) {
            *p++ = c.r;
            *p++ = c.g;
            *p++ = c.b;
        }
    }
}

// The counter in white blocks on a black box, centred. The block size is
// chosen for at least six digits so the counter does not jump in size while
// it grows.
void DrawCounter(std::vector<unsigned char>& rgb, int width, int height, uint64_t index)
{
    const std::string digits = std::to_string(index);
    const long n = static_cast<long>(digits.size());
    const long sizingCols = 6 * std::max(n, 6L) + 1;
    const long block = std::max(1L, std::min<long>(height / (9 * 3), width / sizingCols));

    const long cols = 6 * n + 1; // a block of margin, then 5 per digit and 1 between
    const long rows = 9;
    const long boxX = (width - cols * block) / 2;
    const long boxY = (height - rows * block) / 2;
    FillRect(rgb, width, height, boxX, boxY, cols * block, rows * block, {0, 0, 0});

    for (long d = 0; d < n; ++d) {
        const unsigned char* glyph = kDigitRows[digits[static_cast<size_t>(d)] - '0'];
        for (long row = 0; row < 7; ++row) {
            for (long col = 0; col < 5; ++col) {
                if (glyph[row] & (0x10 >> col)) {
                    FillRect(rgb, width, height, boxX + (1 + 6 * d + col) * block, boxY + (1 + row) * block, block,
                             block, {255, 255, 255});
                }
            }
        }
    }
}

} // namespace

void DrawDemoFrame(std::vector<unsigned char>& rgb, int width, int height, uint64_t index)
{
    rgb.resize(static_cast<size_t>(width) * height * 3);

    // Colour bands that scroll diagonally: their hard wrap edges make motion
    // (and any torn or stale frame) easy to see.
    const unsigned phase = static_cast<unsigned>(index * 4);
    unsigned char* p = rgb.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            *p++ = static_cast<unsigned char>(x + phase);
            *p++ = static_cast<unsigned char>(y + phase / 2);
            *p++ = static_cast<unsigned char>((x + y) / 2 - phase);
        }
    }

    // A white bar sweeping left to right, across the image in 120 frames.
    const long barWidth = std::max(2, width / 40);
    const long step = std::max(1, width / 120);
    const long barX = static_cast<long>((index * static_cast<uint64_t>(step)) % static_cast<uint64_t>(width));
    FillRect(rgb, width, height, barX, 0, barWidth, height, {255, 255, 255});

    DrawCounter(rgb, width, height, index);
}

DemoFrameEncoder::DemoFrameEncoder(int width, int height, int quality)
    : width_(width), height_(height), quality_(quality), compressor_(tjInitCompress())
{
}

DemoFrameEncoder::~DemoFrameEncoder()
{
    if (compressor_ != nullptr) {
        tjDestroy(compressor_);
    }
}

bool DemoFrameEncoder::Encode(uint64_t index, std::vector<unsigned char>& jpeg, std::string& error, Overlay overlay)
{
    if (compressor_ == nullptr) {
        error = "cannot start the JPEG encoder";
        return false;
    }
    DrawDemoFrame(rgb_, width_, height_, index);
    if (overlay != nullptr) {
        overlay(rgb_, width_, index);
    }

    unsigned char* out = nullptr; // allocated by libjpeg-turbo, freed below
    unsigned long outSize = 0;
    if (tjCompress2(compressor_, rgb_.data(), width_, 0, height_, TJPF_RGB, &out, &outSize, TJSAMP_420, quality_,
                    TJFLAG_FASTDCT) != 0) {
        error = std::string("JPEG encoding failed: ") + tjGetErrorStr2(compressor_);
        tjFree(out);
        return false;
    }
    jpeg.assign(out, out + outSize);
    tjFree(out);
    return true;
}
