// GDI+ start-up and shutdown, and the life of a frame bitmap: decoded from an
// encoded-image stream and copied into the format it is drawn from on the
// receiver thread, destroyed by the next hand-over.
#pragma once

#include "platform/windows_headers.h"

// Starts GDI+ version 1 with its background thread and external codecs on.
void StartGdiplus(ULONG_PTR* token);
void StopGdiplus(ULONG_PTR token);

// A new bitmap decoded from the stream, or null when GDI+ could not even
// allocate one. The caller checks its last status before using it. The bitmap
// keeps the stream (and the memory under it) until it is destroyed.
Gdiplus::Bitmap* CreateFrameFromStream(IStream* stream);

// A memory-backed copy of a decoded bitmap in 32 bpp premultiplied ARGB, with
// exactly its pixels: nothing of the source stream is needed to draw it. Null
// when the copy can't be made (out of memory, or the source can't be read).
Gdiplus::Bitmap* CreateDrawableCopy(Gdiplus::Bitmap& decoded);

// Disposes the GDI+ image and frees the object; null is ignored.
void DestroyFrame(Gdiplus::Bitmap* frame);

// Frames made by the two functions above and not yet destroyed, on any thread.
// Lets tests and soak runs see that each hand-over frees exactly one frame.
long LiveFrameCount();
