// Where a frame message's image becomes the current frame: decoded, copied
// into the format it is drawn from (and shrunk to the size it is shown at),
// and handed over. Called by the receiver
// thread; the tests call it directly.
#pragma once

#include <string_view>

#include "platform/windows_headers.h"

// Decodes a frame message's Base64 text and hands the image over as the
// current frame. Any failure drops just this frame.
void PresentFrame(std::string_view base64);

// The frame that an encoded-image stream holds, decoded and copied into the
// format it is drawn from, or null when it is no usable image. The stream and
// everything it holds are released by the time this returns, apart from the
// caller's own reference.
Gdiplus::Bitmap* FrameFromStream(IStream* stream);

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
