#include "win_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/shared_state.h"
#include "display/paint.h"
#include "platform/gdiplus_boundary.h"
#include "receiver/present_frame.h"

namespace wintest {

namespace {

// What WinMain and WM_CREATE would have done before anything paints or decodes.
class WindowsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        InitializeCriticalSection(&g_frameCs);
        StartGdiplus(&gdiplusToken);
    }
    void TearDown() override
    {
        ResetSharedState();
        StopGdiplus(gdiplusToken);
        DeleteCriticalSection(&g_frameCs);
    }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new WindowsEnvironment);

constexpr Rgb kUnpainted = 0xFF00FF;

}  // namespace

int ChannelDistance(Rgb a, Rgb b)
{
    int worst = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    }
    return worst;
}

Canvas::Canvas(int width, int height) : width_(width), height_(height)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down: row 0 first in memory
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    dc_ = CreateCompatibleDC(nullptr);
    dib_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<uint32_t*>(bits);
    displaced_ = SelectObject(dc_, dib_);
}

Canvas::~Canvas()
{
    SelectObject(dc_, displaced_);
    DeleteObject(dib_);
    DeleteDC(dc_);
}

Rgb Canvas::At(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is outside the canvas";
        return kUnpainted;
    }
    return bits_[static_cast<size_t>(y) * width_ + x] & 0xFFFFFF;
}

void Canvas::Fill(Rgb colour)
{
    GdiFlush();
    std::fill(bits_, bits_ + static_cast<size_t>(width_) * height_, colour);
}

void Canvas::Paint()
{
    Fill(kUnpainted);
    PaintClientArea(dc_, width_, height_);
    GdiFlush();  // the DIB's memory is read directly
}

std::unique_ptr<Gdiplus::Bitmap> QuadrantImage(int width, int height)
{
    auto image = std::make_unique<Gdiplus::Bitmap>(width, height, PixelFormat24bppRGB);
    Gdiplus::Graphics g(image.get());
    const int halfW = width / 2, halfH = height / 2;
    const int xs[2] = {0, halfW}, ws[2] = {halfW, width - halfW};
    const int ys[2] = {0, halfH}, hs[2] = {halfH, height - halfH};
    for (int q = 0; q < 4; ++q) {
        Gdiplus::SolidBrush brush{Gdiplus::Color(0xFF000000 | kQuadrantColours[q])};
        g.FillRectangle(&brush, xs[q % 2], ys[q / 2], ws[q % 2], hs[q / 2]);
    }
    return image;
}

Bytes QuadrantGif(int width, int height)
{
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
    const auto put16 = [&](int v) {
        gif.push_back(static_cast<unsigned char>(v & 0xFF));
        gif.push_back(static_cast<unsigned char>(v >> 8));
    };
    put16(width);
    put16(height);
    gif.insert(gif.end(), {0x91, 0, 0});  // global table of 4 colours
    for (Rgb c : kQuadrantColours) {
        gif.insert(gif.end(), {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                               static_cast<unsigned char>(c)});
    }
    gif.push_back(0x2C);  // image descriptor: whole canvas, no local table
    put16(0);
    put16(0);
    put16(width);
    put16(height);
    gif.push_back(0);

    // LZW with 3-bit codes throughout: a clear code before every two pixels
    // keeps the decoder's table from growing past 8 entries.
    constexpr unsigned kClear = 4, kEnd = 5;
    Bytes data;
    unsigned bitBuffer = 0, bitCount = 0;
    const auto putCode = [&](unsigned code) {
        bitBuffer |= code << bitCount;
        bitCount += 3;
        while (bitCount >= 8) {
            data.push_back(static_cast<unsigned char>(bitBuffer & 0xFF));
            bitBuffer >>= 8;
            bitCount -= 8;
        }
    };
    for (int i = 0; i < width * height; ++i) {
        if (i % 2 == 0) {
            putCode(kClear);
        }
        const int x = i % width, y = i / width;
        putCode((x >= width / 2 ? 1u : 0u) + (y >= height / 2 ? 2u : 0u));
    }
    putCode(kEnd);
    if (bitCount > 0) {
        data.push_back(static_cast<unsigned char>(bitBuffer));
    }

    gif.push_back(2);  // minimum code size
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        gif.push_back(static_cast<unsigned char>(n));
        gif.insert(gif.end(), data.begin() + at, data.begin() + at + n);
    }
    gif.insert(gif.end(), {0, 0x3B});
    return gif;
}

Bytes Encode(Gdiplus::Bitmap& image, const wchar_t* mimeType)
{
    UINT count = 0, size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    std::vector<unsigned char> storage(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(storage.data());
    if (size == 0 || Gdiplus::GetImageEncoders(count, size, codecs) != Gdiplus::Ok) {
        return {};
    }
    const Gdiplus::ImageCodecInfo* codec = nullptr;
    for (UINT i = 0; i < count; ++i) {
        if (wcscmp(codecs[i].MimeType, mimeType) == 0) {
            codec = &codecs[i];
        }
    }
    if (codec == nullptr) {
        return {};
    }

    IStream* stream = nullptr;
    if (CreateStreamOnHGlobal(nullptr, TRUE, &stream) != S_OK) {
        return {};
    }
    Bytes bytes;
    if (image.Save(stream, &codec->Clsid, nullptr) == Gdiplus::Ok) {
        STATSTG stat = {};
        stream->Stat(&stat, STATFLAG_NONAME);
        bytes.resize(static_cast<size_t>(stat.cbSize.QuadPart));
        LARGE_INTEGER start = {};
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        ULONG read = 0;
        stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
        bytes.resize(read);
    }
    stream->Release();
    return bytes;
}

Gdiplus::Bitmap* DecodeFrame(const Bytes& bytes)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(block, TRUE, &stream);
    Gdiplus::Bitmap* frame = FrameFromStream(stream);
    stream->Release();
    return frame;
}

void ResetSharedState()
{
    EnterCriticalSection(&g_frameCs);
    DestroyFrame(g_currentFrame);
    DestroyFrame(g_shownFrame);
    g_currentFrame = nullptr;
    g_shownFrame = nullptr;
    g_isStreaming = false;
    g_statusText = kInitialStatusText;
    g_pairingCode = "123456";
    LeaveCriticalSection(&g_frameCs);
    PublishClientSize(0, 0);
}

bool FrameLockIsFree()
{
    // A critical section is re-entrant for its owner, so ask from another thread.
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            if (!TryEnterCriticalSection(&g_frameCs)) {
                return 0;
            }
            LeaveCriticalSection(&g_frameCs);
            return 1;
        },
        nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    DWORD free = 0;
    GetExitCodeThread(thread, &free);
    CloseHandle(thread);
    return free == 1;
}

}  // namespace wintest
