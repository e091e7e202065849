// A decoded frame and the copy of it that the window shows, made together on
// the receiver thread.
#pragma once

#include "platform/windows_headers.h"

struct PreparedFrame {
    Gdiplus::Bitmap* frame;  // the whole frame in the format it is drawn from; null when unusable
    Gdiplus::Bitmap* shown;  // the frame shrunk to its fit in the client area, or null
};

// The frame that an encoded-image stream holds (as FrameFromStream makes it)
// and, when its fit in a client area of the given size shrinks it, the copy
// shrunk to that fit, made in the same pass over the pixels. The stream and
// everything it holds are released by the time this returns, apart from the
// caller's own reference.
PreparedFrame PrepareFrameFromStream(IStream* stream, int clientWidth, int clientHeight);
