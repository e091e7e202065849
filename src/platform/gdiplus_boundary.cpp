// GDI+ start-up and shutdown, and the life of a frame bitmap.
#include "platform/gdiplus_boundary.h"

namespace {
volatile LONG g_liveFrames = 0;  // both threads make and destroy frames
}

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
    Gdiplus::Bitmap* frame = new Gdiplus::Bitmap(stream, FALSE);
    if (frame != nullptr) {
        InterlockedIncrement(&g_liveFrames);
    }
    return frame;
}

void DestroyFrame(Gdiplus::Bitmap* frame)
{
    if (frame != nullptr) {
        InterlockedDecrement(&g_liveFrames);
    }
    delete frame;
}

long LiveFrameCount()
{
    return InterlockedCompareExchange(&g_liveFrames, 0, 0);
}
