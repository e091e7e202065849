// The frame view's aspect-fit arithmetic: where a frame of a given size is drawn
// in a client area, scaled with its aspect ratio kept and centred. Pure.
#pragma once

#include <cstdint>

struct FitRect {
    int x, y, width, height;
};

// Single-precision fit, truncating the drawn size toward zero; an odd margin
// leaves its extra pixel on the right or at the bottom. Defined for every input:
// a NaN drawn size (0/0 or 0*inf from an empty client or frame) counts as 0, one
// beyond the int range saturates, and the offsets never overflow. A negative
// client size gives a negative drawn size; drawing it is the caller's choice.
FitRect ComputeAspectFit(int clientWidth, int clientHeight, uint32_t imageWidth, uint32_t imageHeight);

// A frame with no pixels in either direction is not drawn; the paint still completes.
bool FrameIsDrawable(uint32_t imageWidth, uint32_t imageHeight);

// True when the fitted size is the frame shrunk: no wider and no higher than
// the frame, smaller in at least one direction, and not empty. Such a frame
// is shown from a copy made at that size; a larger one is scaled as it is
// drawn, and one of the same size is drawn as it is.
bool FitShrinksFrame(const FitRect& fit, uint32_t imageWidth, uint32_t imageHeight);
