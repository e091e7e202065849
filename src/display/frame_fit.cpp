// The frame view's aspect-fit arithmetic: where a frame of a given size is drawn
// in a client area, scaled with its aspect ratio kept and centred.
#include "display/frame_fit.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

// The drawn size is truncated, so a product kept in wider precision could land a
// pixel off. x86-64 (SSE) rounds every float step to single precision.
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD > 0
#error "frame_fit needs float arithmetic evaluated in single precision"
#endif

namespace {

// Truncation toward zero like a plain (int) cast, but defined for every float:
// NaN (0 * inf or 0 / 0, when the frame has a zero side) gives 0 and
// out-of-range values saturate, where the cast would be undefined.
int TruncateToInt(float v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483648.0f)
        return INT_MAX;
    if (v < -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(v);
}

// (a - b) / 2 truncating toward zero. Computed in 64 bits since a - b may not fit
// in an int; halved, it always does.
int HalfDifference(int a, int b)
{
    return static_cast<int>((static_cast<int64_t>(a) - b) / 2);
}

} // namespace

FitRect ComputeAspectFit(int clientWidth, int clientHeight, uint32_t imageWidth, uint32_t imageHeight)
{
    const float w = static_cast<float>(clientWidth);
    const float h = static_cast<float>(clientHeight);
    const float iw = static_cast<float>(imageWidth);
    const float ih = static_cast<float>(imageHeight);

    const float sx = w / iw;
    const float sy = h / ih;
    // Written this way round so that a tie or a NaN picks sx.
    const float s = (sy < sx) ? sy : sx;

    const float drawnWidth = iw * s;
    const float drawnHeight = ih * s;
    const int dw = TruncateToInt(drawnWidth);
    const int dh = TruncateToInt(drawnHeight);

    return FitRect{HalfDifference(clientWidth, dw), HalfDifference(clientHeight, dh), dw, dh};
}

bool FrameIsDrawable(uint32_t imageWidth, uint32_t imageHeight)
{
    return imageWidth != 0 && imageHeight != 0;
}

bool FitShrinksFrame(const FitRect& fit, uint32_t imageWidth, uint32_t imageHeight)
{
    if (fit.width <= 0 || fit.height <= 0) {
        return false;
    }
    const auto w = static_cast<uint32_t>(fit.width);
    const auto h = static_cast<uint32_t>(fit.height);
    return w <= imageWidth && h <= imageHeight && (w < imageWidth || h < imageHeight);
}
