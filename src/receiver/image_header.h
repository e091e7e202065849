// Reads the pixel size an encoded image declares in its header (PNG, JPEG,
// GIF, BMP), so a tiny file that would decode to gigabytes is refused before
// the decoder allocates anything.
#pragma once

#include <cstddef>
#include <cstdint>

// Larger frames are refused: no phone screen comes near it, and a frame this
// size already takes 256 MiB decoded.
inline constexpr uint64_t kMaxFramePixels = 64ull * 1024 * 1024;

struct DeclaredSize {
    bool known;  // false: not a format we read, or a header cut short
    uint32_t width;
    uint32_t height;
};

DeclaredSize DeclaredImageSize(const unsigned char* data, size_t size);

// True when a frame of this many pixels may be decoded and shown.
bool FramePixelsAllowed(uint64_t width, uint64_t height);
