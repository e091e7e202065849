// Helpers for the Windows-side tests: an off-screen canvas to paint into and
// read back, test images encoded with GDI+'s own encoders, and a reset of the
// shared state between cases. GDI+ and g_frameCs are set up once per process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/pairing_layout.h"
#include "platform/windows_headers.h"

namespace wintest {

using Bytes = std::vector<unsigned char>;

// 0xRRGGBB, the way the pixels read back from a Canvas.
using Rgb = uint32_t;

inline Rgb RgbOfArgb(uint32_t argb) { return argb & 0xFFFFFF; }
int ChannelDistance(Rgb a, Rgb b);  // largest difference of one channel

// The pairing screen's fills as they read back. Fills are exact, but leave
// room for rounding in the DIB conversion.
inline constexpr Rgb kBackground = kBackgroundArgb & 0xFFFFFF;
inline constexpr Rgb kPanel = kPanelArgb & 0xFFFFFF;
inline constexpr Rgb kBox = kBoxArgb & 0xFFFFFF;
inline constexpr int kFillTolerance = 2;

// A memory DC holding a 32-bit top-down DIB section: stands in for the
// window DC of a paint, and its pixels can be read directly.
class Canvas {
public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    HDC Dc() const { return dc_; }
    Rgb At(int x, int y) const;
    void Fill(Rgb colour);

    // Fills with a colour no paint produces, then paints the whole client area.
    void Paint();

private:
    int width_, height_;
    HDC dc_ = nullptr;
    HBITMAP dib_ = nullptr;
    HGDIOBJ displaced_ = nullptr;
    uint32_t* bits_ = nullptr;
};

// An image of the given size split into four quadrants of distinct colours
// (top left, top right, bottom left, bottom right), so that a crop, a flip or
// a wrong scale shows at the corners of where it is drawn.
inline constexpr Rgb kQuadrantColours[4] = {0xE11D48, 0x16A34A, 0xF59E0B, 0x7C3AED};
std::unique_ptr<Gdiplus::Bitmap> QuadrantImage(int width, int height);

// The quadrant image as a GIF, built here: Wine's GDI+ GIF encoder writes no
// pixels for a 24-bit image. Four palette entries, the quadrant colours exactly.
Bytes QuadrantGif(int width, int height);

// The image encoded by GDI+'s encoder for mimeType ("image/png", ...); empty
// when that encoder is missing or fails.
Bytes Encode(Gdiplus::Bitmap& image, const wchar_t* mimeType);

// A frame made from the bytes as the receiver makes one (decoded, copied into
// the format it is drawn from, counted by LiveFrameCount). Null if the bytes
// did not decode.
Gdiplus::Bitmap* DecodeFrame(const Bytes& bytes);

// No current frame nor shown copy, not streaming, the initial status text,
// no client size published.
void ResetSharedState();

// True when another thread can take g_frameCs right now.
bool FrameLockIsFree();

}  // namespace wintest
