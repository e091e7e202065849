// GDI+ start-up and shutdown, and the life of a frame bitmap: made from an
// encoded-image stream on the receiver thread, destroyed by the next hand-over.
#pragma once

#include "platform/windows_headers.h"

// Starts GDI+ version 1 with its background thread and external codecs on.
void StartGdiplus(ULONG_PTR* token);
void StopGdiplus(ULONG_PTR token);

// A new bitmap decoded from the stream, or null when GDI+ could not even
// allocate one. The caller checks its last status before using it.
Gdiplus::Bitmap* CreateFrameFromStream(IStream* stream);

// Disposes the GDI+ image and frees the object; null is ignored.
void DestroyFrame(Gdiplus::Bitmap* frame);

// Frames made by CreateFrameFromStream and not yet destroyed, on any thread.
// Lets tests and soak runs see that each hand-over frees exactly one frame.
long LiveFrameCount();
