// Where a frame message's image becomes the current frame: decoded, copied
// into the format it is drawn from, and handed over. Called by the receiver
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
