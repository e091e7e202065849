// GDI+ start-up and shutdown, and the life of a frame bitmap.
#include "platform/gdiplus_boundary.h"

void StartGdiplus(ULONG_PTR* token)
{
    Gdiplus::GdiplusStartupInput input;  // version 1, no debug callback, nothing suppressed
    Gdiplus::GdiplusStartup(token, &input, nullptr);
}

void StopGdiplus(ULONG_PTR token)
{
    Gdiplus::GdiplusShutdown(token);
}

Gdiplus::Bitmap* CreateFrameFromStream(IStream* stream)
{
    // GdiplusBase's operator new allocates with GdipAlloc, and delete pairs
    // GdipDisposeImage with GdipFree.
    return new Gdiplus::Bitmap(stream, FALSE);
}

void DestroyFrame(Gdiplus::Bitmap* frame)
{
    delete frame;
}
