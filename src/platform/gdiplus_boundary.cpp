// GDI+ start-up and shutdown, and the life of a frame bitmap.
#include "platform/gdiplus_boundary.h"

#include "platform/opaque_rows.h"

#include <new>

namespace {

volatile LONG g_liveFrames = 0;  // both threads make and destroy frames

// The wrappers' operator new calls GdipAlloc but isn't declared non-throwing,
// so a compiler may drop the null check after `new Gdiplus::Bitmap(...)` and
// an allocation failure would crash. Allocate with GdipAlloc here and check;
// the wrapper's delete still pairs GdipDisposeImage with GdipFree.
void* AllocateBitmapObject()
{
    return Gdiplus::DllExports::GdipAlloc(sizeof(Gdiplus::Bitmap));
}

Gdiplus::Bitmap* Counted(Gdiplus::Bitmap* frame)
{
    InterlockedIncrement(&g_liveFrames);
    return frame;
}

// Fills the locked 32bppPARGB buffer with the decoded bitmap's pixels. Reading
// makes GDI+ decode the image now, where it had put that off. No scaling, no
// resolution adjustment, every pixel once.
Gdiplus::Status ReadPixelsInto(Gdiplus::Bitmap& decoded, const Gdiplus::Rect& all, const Gdiplus::BitmapData& target)
{
    Gdiplus::BitmapData source = {};
    if (decoded.GetPixelFormat() == PixelFormat24bppRGB) {
        // What a JPEG decodes to. Opaque, so widening each pixel is the whole
        // conversion, and faster than GDI+'s general one (a 1920x1080 copy
        // takes 5.6 ms instead of 8.0 ms under Wine, allocation included).
        const Gdiplus::Status read = decoded.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat24bppRGB, &source);
        if (read == Gdiplus::Ok) {
            WidenOpaqueRows(static_cast<const uint8_t*>(source.Scan0), source.Stride,
                            static_cast<uint8_t*>(target.Scan0), target.Stride, target.Width, target.Height);
            decoded.UnlockBits(&source);
        }
        return read;
    }
    // Anything else (alpha, palettes, 16 bits) GDI+ converts straight into the copy's buffer.
    source.Width = target.Width;
    source.Height = target.Height;
    source.Stride = target.Stride;
    source.PixelFormat = PixelFormat32bppPARGB;
    source.Scan0 = target.Scan0;
    const Gdiplus::Status read = decoded.LockBits(
        &all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf, PixelFormat32bppPARGB, &source);
    if (read == Gdiplus::Ok) {
        decoded.UnlockBits(&source);
    }
    return read;
}

}  // namespace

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
    void* memory = AllocateBitmapObject();
    if (memory == nullptr) {
        return nullptr;
    }
    return Counted(::new (memory) Gdiplus::Bitmap(stream, FALSE));
}

Gdiplus::Bitmap* CreateDrawableCopy(Gdiplus::Bitmap& decoded)
{
    const INT width = static_cast<INT>(decoded.GetWidth());
    const INT height = static_cast<INT>(decoded.GetHeight());
    void* memory = AllocateBitmapObject();
    if (memory == nullptr) {
        return nullptr;
    }
    // GDI+ allocates and owns this bitmap's pixels.
    Gdiplus::Bitmap* copy = Counted(::new (memory) Gdiplus::Bitmap(width, height, PixelFormat32bppPARGB));
    if (copy->GetLastStatus() != Gdiplus::Ok) {
        DestroyFrame(copy);
        return nullptr;
    }
    const Gdiplus::Rect all(0, 0, width, height);
    Gdiplus::BitmapData target = {};
    if (copy->LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat32bppPARGB, &target) != Gdiplus::Ok) {
        DestroyFrame(copy);
        return nullptr;
    }
    const Gdiplus::Status read = ReadPixelsInto(decoded, all, target);
    const Gdiplus::Status written = copy->UnlockBits(&target);
    if (read != Gdiplus::Ok || written != Gdiplus::Ok) {
        DestroyFrame(copy);
        return nullptr;
    }
    return copy;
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
