// Drawing the sequence-number marker into a frame and reading it back from
// sampled pixels; where on the window to sample it. No X11 here.
#include "marker.h"

#include <algorithm>
#include <cmath>

#include "display/frame_fit.h"

namespace {

// A twentieth of the width, on the 16-pixel grid of 4:2:0 JPEG blocks so each
// marker block is coded flat; the same ~42 screen pixels at both sizes.
int BlockSide(int width)
{
    return std::max(16, width / 20 / 16 * 16);
}

int CheckDigit(const int digits[kDigits])
{
    int sum = 3;  // not 0: the all-dark background must fail the check
    for (int i = 0; i < kDigits; ++i) {
        sum += digits[i];
    }
    return sum & 7;
}

// A channel is clearly off (0), clearly on (1), or neither (-1).
int Level(unsigned v)
{
    return v < 90 ? 0 : v > 165 ? 1 : -1;
}

}  // namespace

void DrawMarker(std::vector<unsigned char>& rgb, int width, uint64_t seq)
{
    const int side = BlockSide(width);
    int digits[kDigits];
    for (int i = 0; i < kDigits; ++i) {
        digits[i] = static_cast<int>((seq >> (3 * i)) & 7);
    }
    for (int b = 0; b < kBlocks; ++b) {
        const int code = b < kDigits ? digits[b] : CheckDigit(digits);
        const unsigned char r = (code & 1) ? 255 : 0, g = (code & 2) ? 255 : 0, bl = (code & 4) ? 255 : 0;
        for (int y = side; y < 2 * side; ++y) {
            unsigned char* p = &rgb[(static_cast<size_t>(y) * width + static_cast<size_t>(side * (1 + b))) * 3];
            for (int x = 0; x < side; ++x) {
                *p++ = r;
                *p++ = g;
                *p++ = bl;
            }
        }
    }
}

ProbeLayout LayoutFor(int clientW, int clientH, int iw, int ih)
{
    const FitRect fit = ComputeAspectFit(clientW, clientH, static_cast<uint32_t>(iw), static_cast<uint32_t>(ih));
    const double sx = double(fit.width) / iw, sy = double(fit.height) / ih;
    const int side = BlockSide(iw);
    ProbeLayout l;
    l.row = fit.y + static_cast<int>(std::lround((side * 1.5) * sy));
    int xs[kBlocks][3];
    for (int b = 0; b < kBlocks; ++b) {
        const double centre = side * (1 + b) + side / 2.0;
        for (int k = 0; k < 3; ++k) {
            xs[b][k] = fit.x + static_cast<int>(std::lround((centre + (k - 1) * side / 4.0) * sx));
        }
    }
    l.left = xs[0][0];
    l.width = xs[kBlocks - 1][2] - l.left + 1;
    for (int b = 0; b < kBlocks; ++b) {
        for (int k = 0; k < 3; ++k) {
            l.points[b][k] = xs[b][k] - l.left;
        }
    }
    return l;
}

long ReadMarker(const unsigned long pixels[kBlocks][3])
{
    int digits[kBlocks];
    for (int b = 0; b < kBlocks; ++b) {
        int code = -1;
        for (int k = 0; k < 3; ++k) {
            const unsigned long px = pixels[b][k];
            const int r = Level((px >> 16) & 0xFF), g = Level((px >> 8) & 0xFF), bl = Level(px & 0xFF);
            if (r < 0 || g < 0 || bl < 0) {
                return -1;
            }
            const int c = r | (g << 1) | (bl << 2);
            if (k > 0 && c != code) {
                return -1;
            }
            code = c;
        }
        digits[b] = code;
    }
    if (CheckDigit(digits) != digits[kDigits]) {
        return -1;
    }
    long seq = 0;
    for (int i = kDigits - 1; i >= 0; --i) {
        seq = seq * 8 + digits[i];
    }
    return seq;
}
