// Turns a frame message's Base64 text into the current frame.
#include <cstring>
#include <vector>

#include "app/shared_state.h"
#include "display/frame_fit.h"
#include "platform/gdiplus_boundary.h"
#include "receiver/base64.h"
#include "receiver/image_header.h"
#include "receiver/present_frame.h"

void PresentFrame(std::string_view base64)
{
    const std::vector<unsigned char> bytes = Base64Decode(base64);
    if (bytes.empty()) {
        return;
    }
    // A few hundred bytes can declare 30000 x 30000 pixels: refuse such a
    // frame before the decoder tries to allocate it. A frame whose size can't
    // be read here is refused too: the decoder would allocate whatever it
    // declares (a TIFF, or an icon holding a PNG) before any check could run.
    const DeclaredSize declared = DeclaredImageSize(bytes.data(), bytes.size());
    if (!declared.known || !FramePixelsAllowed(declared.width, declared.height)) {
        return;
    }

    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (block == nullptr) {
        return;
    }
    void* p = GlobalLock(block);
    if (p == nullptr) {
        GlobalFree(block);
        return;
    }
    std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(block);

    IStream* stream = nullptr;
    if (CreateStreamOnHGlobal(block, TRUE, &stream) != S_OK) {
        // No stream took ownership of the block, so it is still ours to free.
        GlobalFree(block);
        return;
    }

    // The block may be larger than asked for (GlobalSize rounds up): the
    // decoder must see the image's bytes and nothing after them.
    ULARGE_INTEGER size;
    size.QuadPart = bytes.size();
    if (stream->SetSize(size) != S_OK) {
        stream->Release();
        return;
    }
    // Shown at the size the window had when the frame arrived; a paint
    // that finds another size makes the copy again.
    const ClientSize client = PublishedClientSize();
    const PreparedFrame prepared = PrepareFrameFromStream(stream, client.width, client.height);
    stream->Release();
    if (prepared.frame != nullptr) {
        HandOverFrame(prepared.frame, prepared.shown);
    }
}

Gdiplus::Bitmap* FrameFromStream(IStream* stream)
{
    return PrepareFrameFromStream(stream, 0, 0).frame;
}

PreparedFrame PrepareFrameFromStream(IStream* stream, int clientWidth, int clientHeight)
{
    PreparedFrame prepared{nullptr, nullptr};
    Gdiplus::Bitmap* decoded = CreateFrameFromStream(stream);
    if (decoded == nullptr) {
        return prepared;
    }
    if (decoded->GetLastStatus() != Gdiplus::Ok) {
        DestroyFrame(decoded);
        return prepared;
    }
    // The decoder may make a larger image than the header we read declares;
    // a size that can't be read (0) would leave nothing to show.
    const UINT width = decoded->GetWidth();
    const UINT height = decoded->GetHeight();
    if (!FrameIsDrawable(width, height) || !FramePixelsAllowed(width, height)) {
        DestroyFrame(decoded);
        return prepared;
    }
    // A bitmap made from a stream may be decoded only when its pixels are
    // first needed, and decoded again later: on Windows that would be inside
    // the paint, on the UI thread, under the frame lock. So the frame handed
    // over is a copy in memory, decoded here, in the format GDI+ draws
    // fastest (32 bpp premultiplied ARGB; other formats are converted on
    // every draw). Destroying the decoded bitmap lets go of the stream and
    // the memory block under it.
    //
    // GDI+'s scaled draw filters without regard to how much it shrinks
    // (small text loses strokes below half size) and is the slowest step of
    // a paint, so a frame shown smaller is also shrunk here by area average,
    // from the same rows as the copy: the paint then only copies it.
    const FitRect fit = ComputeAspectFit(clientWidth, clientHeight, width, height);
    prepared.frame = CreateDrawableCopy(*decoded, fit.width, fit.height, &prepared.shown);
    DestroyFrame(decoded);
    return prepared;
}
