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
    Gdiplus::Bitmap* frame = FrameFromStream(stream);
    stream->Release();
    if (frame != nullptr) {
        HandOverFrame(frame);
    }
}

Gdiplus::Bitmap* FrameFromStream(IStream* stream)
{
    Gdiplus::Bitmap* decoded = CreateFrameFromStream(stream);
    if (decoded == nullptr) {
        return nullptr;
    }
    if (decoded->GetLastStatus() != Gdiplus::Ok) {
        DestroyFrame(decoded);
        return nullptr;
    }
    // The decoder may make a larger image than the header we read declares;
    // a size that can't be read (0) would leave nothing to show.
    const UINT width = decoded->GetWidth();
    const UINT height = decoded->GetHeight();
    if (!FrameIsDrawable(width, height) || !FramePixelsAllowed(width, height)) {
        DestroyFrame(decoded);
        return nullptr;
    }
    // A bitmap made from a stream may be decoded only when its pixels are
    // first needed, and decoded again later: on Windows that would be inside
    // the paint, on the UI thread, under the frame lock. So the frame handed
    // over is a copy in memory, decoded here, in the format GDI+ draws
    // fastest (32 bpp premultiplied ARGB; other formats are converted on
    // every draw). Destroying the decoded bitmap lets go of the stream and
    // the memory block under it.
    Gdiplus::Bitmap* frame = CreateDrawableCopy(*decoded);
    DestroyFrame(decoded);
    return frame;
}
