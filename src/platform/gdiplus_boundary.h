// GDI+ start-up and shutdown, and the life of a frame bitmap: decoded from an
// encoded-image stream and copied into the format it is drawn from on the
// receiver thread (with, beside it, the copy shrunk to the size it is shown
// at), destroyed by the next hand-over.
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
//
// With `shown`, and a shown size that shrinks the bitmap (FitShrinksFrame),
// *shown also gets the copy shrunk to that size by area average, made in the
// same pass over the pixels; otherwise, or when it can't be made, null.
Gdiplus::Bitmap* CreateDrawableCopy(Gdiplus::Bitmap& decoded, int shownWidth = 0, int shownHeight = 0,
                                    Gdiplus::Bitmap** shown = nullptr);

// A 32bppPARGB frame shrunk to width x height by area average, for a paint
// whose fit no longer matches the shown copy. Null when that size does not
// shrink the frame or the copy can't be made.
Gdiplus::Bitmap* CreateShrunkCopy(Gdiplus::Bitmap& frame, int width, int height);

// Disposes the GDI+ image and frees the object; null is ignored.
void DestroyFrame(Gdiplus::Bitmap* frame);

// Frames made by the two functions above and not yet destroyed, on any thread.
// Lets tests and soak runs see that each hand-over frees exactly one frame.
long LiveFrameCount();
