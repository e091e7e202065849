// Turns a frame message's Base64 text into the current frame.
#include <cstring>
#include <vector>

#include "app/shared_state.h"
#include "display/frame_fit.h"
#include "platform/gdiplus_boundary.h"
#include "receiver/base64.h"
#include "receiver/image_header.h"
#include "receiver/receiver_thread.h"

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

    Gdiplus::Bitmap* frame = CreateFrameFromStream(stream);
    // The bitmap keeps what it needs; this reference can go either way.
    stream->Release();
    if (frame == nullptr) {
        return;
    }
    if (frame->GetLastStatus() != Gdiplus::Ok) {
        DestroyFrame(frame);
        return;
    }
    // The decoder may make a larger image than the header we read declares;
    // a size that can't be read (0) would leave nothing to show.
    const UINT width = frame->GetWidth();
    const UINT height = frame->GetHeight();
    if (!FrameIsDrawable(width, height) || !FramePixelsAllowed(width, height)) {
        DestroyFrame(frame);
        return;
    }

    HandOverFrame(frame);
}
