// GDI+ start-up and shutdown, and the life of a frame bitmap.
#include "platform/gdiplus_boundary.h"

#include "display/frame_fit.h"
#include "platform/area_shrink.h"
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

// A new 32bppPARGB bitmap whose pixels GDI+ allocates and owns, or null.
Gdiplus::Bitmap* NewPargbBitmap(INT width, INT height)
{
    void* memory = AllocateBitmapObject();
    if (memory == nullptr) {
        return nullptr;
    }
    Gdiplus::Bitmap* bitmap = Counted(::new (memory) Gdiplus::Bitmap(width, height, PixelFormat32bppPARGB));
    if (bitmap->GetLastStatus() != Gdiplus::Ok) {
        DestroyFrame(bitmap);
        return nullptr;
    }
    return bitmap;
}

// A shrunk copy under way: its bitmap, locked for writing, and the shrink
// that fills it as the source rows go by.
struct ShrunkCopy {
    Gdiplus::Bitmap* bitmap = nullptr;
    Gdiplus::BitmapData pixels = {};
    AreaShrink shrink;
};

// Sets up a shrink of a sourceWidth x sourceHeight picture to width x height.
// False, with nothing to release, when that is no shrink or it can't be made.
bool StartShrunkCopy(ShrunkCopy& copy, UINT sourceWidth, UINT sourceHeight, int width, int height,
                     ShrinkSource source)
{
    if (!FitShrinksFrame(FitRect{0, 0, width, height}, sourceWidth, sourceHeight)) {
        return false;
    }
    copy.bitmap = NewPargbBitmap(width, height);
    if (copy.bitmap == nullptr) {
        return false;
    }
    const Gdiplus::Rect all(0, 0, width, height);
    if (copy.bitmap->LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat32bppPARGB, &copy.pixels) !=
        Gdiplus::Ok) {
        DestroyFrame(copy.bitmap);
        copy.bitmap = nullptr;
        return false;
    }
    if (!StartAreaShrink(copy.shrink, sourceWidth, sourceHeight, static_cast<uint8_t*>(copy.pixels.Scan0),
                         copy.pixels.Stride, UINT(width), UINT(height), source)) {
        // Sides too long for exact sums: the paint scales such a frame.
        copy.bitmap->UnlockBits(&copy.pixels);
        DestroyFrame(copy.bitmap);
        copy.bitmap = nullptr;
        return false;
    }
    return true;
}

// Unlocks the copy; the bitmap when every source row went in, else null.
Gdiplus::Bitmap* FinishShrunkCopy(ShrunkCopy& copy, bool complete)
{
    if (copy.bitmap == nullptr) {
        return nullptr;
    }
    const bool unlocked = copy.bitmap->UnlockBits(&copy.pixels) == Gdiplus::Ok;
    if (!complete || !unlocked || copy.shrink.targetRow != copy.shrink.targetHeight) {
        DestroyFrame(copy.bitmap);
        return nullptr;
    }
    return copy.bitmap;
}

// Feeds the rows of a locked 32bppPARGB buffer to a shrink under way.
void FeedRows(ShrunkCopy& copy, const Gdiplus::BitmapData& rows)
{
    if (copy.bitmap == nullptr) {
        return;
    }
    for (UINT y = 0; y < rows.Height; ++y) {
        FeedAreaShrink(copy.shrink, static_cast<const uint8_t*>(rows.Scan0) + static_cast<ptrdiff_t>(y) * rows.Stride);
    }
}

// Fills the locked 32bppPARGB buffer with the decoded bitmap's pixels, and
// the shrunk copy under way (if any) from the same rows. Reading makes GDI+
// decode the image now, where it had put that off. No scaling, no
// resolution adjustment, every pixel once.
Gdiplus::Status ReadPixelsInto(Gdiplus::Bitmap& decoded, const Gdiplus::Rect& all, const Gdiplus::BitmapData& target,
                               ShrunkCopy& shrunk)
{
    Gdiplus::BitmapData source = {};
    if (decoded.GetPixelFormat() == PixelFormat24bppRGB) {
        // What a JPEG decodes to. Opaque, so widening each pixel is the whole
        // conversion, and faster than GDI+'s general one (a 1920x1080 copy
        // takes 5.6 ms instead of 8.0 ms under Wine, allocation included).
        // The shrunk copy is fed the same rows, while they are in the cache.
        const Gdiplus::Status read = decoded.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat24bppRGB, &source);
        if (read == Gdiplus::Ok) {
            for (UINT y = 0; y < target.Height; ++y) {
                const auto* in = static_cast<const uint8_t*>(source.Scan0) + static_cast<ptrdiff_t>(y) * source.Stride;
                auto* out = static_cast<uint8_t*>(target.Scan0) + static_cast<ptrdiff_t>(y) * target.Stride;
                WidenOpaqueRows(in, source.Stride, out, target.Stride, target.Width, 1);
                if (shrunk.bitmap != nullptr) {
                    FeedAreaShrink(shrunk.shrink, in);
                }
            }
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
        FeedRows(shrunk, target);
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

Gdiplus::Bitmap* CreateDrawableCopy(Gdiplus::Bitmap& decoded, int shownWidth, int shownHeight,
                                    Gdiplus::Bitmap** shown)
{
    if (shown != nullptr) {
        *shown = nullptr;
    }
    const INT width = static_cast<INT>(decoded.GetWidth());
    const INT height = static_cast<INT>(decoded.GetHeight());
    Gdiplus::Bitmap* copy = NewPargbBitmap(width, height);
    if (copy == nullptr) {
        return nullptr;
    }
    const Gdiplus::Rect all(0, 0, width, height);
    Gdiplus::BitmapData target = {};
    if (copy->LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat32bppPARGB, &target) != Gdiplus::Ok) {
        DestroyFrame(copy);
        return nullptr;
    }
    ShrunkCopy shrunk;
    if (shown != nullptr) {
        // A JPEG's 24-bit rows go to the shrink as they are (ReadPixelsInto).
        const ShrinkSource rows = decoded.GetPixelFormat() == PixelFormat24bppRGB ? ShrinkSource::kOpaqueRgb
                                                                               : ShrinkSource::kPremultipliedArgb;
        StartShrunkCopy(shrunk, UINT(width), UINT(height), shownWidth, shownHeight, rows);
    }
    const Gdiplus::Status read = ReadPixelsInto(decoded, all, target, shrunk);
    const Gdiplus::Status written = copy->UnlockBits(&target);
    const bool complete = read == Gdiplus::Ok && written == Gdiplus::Ok;
    Gdiplus::Bitmap* small = FinishShrunkCopy(shrunk, complete);
    if (!complete) {
        DestroyFrame(copy);
        return nullptr;
    }
    if (shown != nullptr) {
        *shown = small;
    }
    return copy;
}

Gdiplus::Bitmap* CreateShrunkCopy(Gdiplus::Bitmap& frame, int width, int height)
{
    const UINT sourceWidth = frame.GetWidth();
    const UINT sourceHeight = frame.GetHeight();
    ShrunkCopy shrunk;
    if (!StartShrunkCopy(shrunk, sourceWidth, sourceHeight, width, height, ShrinkSource::kPremultipliedArgb)) {
        return nullptr;
    }
    const Gdiplus::Rect all(0, 0, INT(sourceWidth), INT(sourceHeight));
    Gdiplus::BitmapData source = {};
    const bool read =
        frame.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &source) == Gdiplus::Ok;
    if (read) {
        FeedRows(shrunk, source);
        frame.UnlockBits(&source);
    }
    return FinishShrunkCopy(shrunk, read);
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
