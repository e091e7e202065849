// Times the receiver's two costly steps under the platform's own GDI+: one
// paint of each screen into the default client area, and the decode of a
// full-HD frame. Prints figures, with ratios against baselines measured in the
// same run; asserts nothing.
//
//   paint_bench [paints] [decodes]      defaults: 50 paints, 20 decodes
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shared_state.h"
#include "display/paint.h"
#include "display/pairing_layout.h"
#include "platform/gdiplus_boundary.h"
#include "receiver/base64.h"
#include "receiver/receiver_thread.h"

namespace {

// The client area of the 840x600 window with the default frame and caption.
constexpr int kClientW = 832, kClientH = 573;
constexpr int kFrameW = 1920, kFrameH = 1080;
constexpr int kWarmUp = 3;

double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

struct Figures {
    double median, p90;
};

// Runs body warm-up times untimed, then n times timed; milliseconds per run.
template <typename Body>
Figures Time(int n, Body body)
{
    for (int i = 0; i < kWarmUp; ++i) {
        body();
    }
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const double start = Now();
        body();
        GdiFlush();
        ms.push_back(Now() - start);
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(std::ceil(q * ms.size())) - 1)]; };
    return {at(0.5), at(0.9)};
}

void Print(const char* what, Figures f, Figures baseline)
{
    std::printf("  %-44s %8.2f ms %8.2f ms %7.1fx\n", what, f.median, f.p90, f.median / baseline.median);
}

// Stands in for the window DC: a memory DC on a 32-bit DIB of the client size.
HDC MakeTargetDc(HBITMAP* dib)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = kClientW;
    info.bmiHeader.biHeight = -kClientH;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    *dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    SelectObject(dc, *dib);
    return dc;
}

// The floor of every paint: back buffer, surface, background fill and the
// copy, with no screen drawn.
void BarePaint(HDC windowDc)
{
    HDC memDc = CreateCompatibleDC(windowDc);
    HBITMAP backBuffer = CreateCompatibleBitmap(windowDc, kClientW, kClientH);
    HGDIOBJ displaced = SelectObject(memDc, backBuffer);
    {
        Gdiplus::Graphics graphics(memDc);
        graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        Gdiplus::SolidBrush background{Gdiplus::Color(kBackgroundArgb)};
        graphics.FillRectangle(&background, 0, 0, kClientW, kClientH);
        BitBlt(windowDc, 0, 0, kClientW, kClientH, memDc, 0, 0, SRCCOPY);
    }
    SelectObject(memDc, displaced);
    DeleteObject(backBuffer);
    DeleteDC(memDc);
}

// Something like a phone screen: gradients, panels and lines of text, so the
// JPEG has edges and detail to code rather than flat colour.
Gdiplus::Bitmap* MakeScreenshotLikeImage()
{
    auto* image = new Gdiplus::Bitmap(kFrameW, kFrameH, PixelFormat24bppRGB);
    Gdiplus::Graphics g(image);
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    Gdiplus::LinearGradientBrush sky(Gdiplus::Point(0, 0), Gdiplus::Point(kFrameW, kFrameH),
                                     Gdiplus::Color(0xFF1D4ED8), Gdiplus::Color(0xFFF97316));
    g.FillRectangle(&sky, 0, 0, kFrameW, kFrameH);
    Gdiplus::FontFamily family(L"Segoe UI", nullptr);
    Gdiplus::Font font(&family, 28, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    Gdiplus::SolidBrush text{Gdiplus::Color(0xFF0F172A)};
    srand(1);
    for (int card = 0; card < 12; ++card) {
        const int x = 60 + (card % 4) * 460, y = 60 + (card / 4) * 340;
        Gdiplus::SolidBrush fill{Gdiplus::Color(0xF0FFFFFF - uint32_t(rand() % 0x303030))};
        g.FillEllipse(&fill, x, y, 400, 300);
        for (int line = 0; line < 5; ++line) {
            const std::wstring words = L"Notification " + std::to_wstring(card * 5 + line) + L": stream frame text";
            g.DrawString(words.c_str(), -1, &font, Gdiplus::PointF(float(x + 30), float(y + 50 + line * 40)), &text);
        }
    }
    return image;
}

std::vector<unsigned char> Encode(Gdiplus::Bitmap& image, const wchar_t* mimeType)
{
    UINT count = 0, size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    std::vector<unsigned char> storage(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(storage.data());
    Gdiplus::GetImageEncoders(count, size, codecs);
    std::vector<unsigned char> bytes;
    for (UINT i = 0; i < count; ++i) {
        if (wcscmp(codecs[i].MimeType, mimeType) != 0) {
            continue;
        }
        IStream* stream = nullptr;
        CreateStreamOnHGlobal(nullptr, TRUE, &stream);
        if (image.Save(stream, &codecs[i].Clsid, nullptr) == Gdiplus::Ok) {
            STATSTG stat = {};
            stream->Stat(&stat, STATFLAG_NONAME);
            bytes.resize(size_t(stat.cbSize.QuadPart));
            LARGE_INTEGER start = {};
            stream->Seek(start, STREAM_SEEK_SET, nullptr);
            ULONG read = 0;
            stream->Read(bytes.data(), ULONG(bytes.size()), &read);
            bytes.resize(read);
        }
        stream->Release();
    }
    return bytes;
}

// The current frame's size, or 0x0: a decode that silently failed would
// otherwise time as a very fast one.
std::pair<UINT, UINT> CurrentFrameSize()
{
    EnterCriticalSection(&g_frameCs);
    std::pair<UINT, UINT> size{0, 0};
    if (g_currentFrame != nullptr) {
        size = {g_currentFrame->GetWidth(), g_currentFrame->GetHeight()};
    }
    LeaveCriticalSection(&g_frameCs);
    return size;
}

}  // namespace

int main(int argc, char** argv)
{
    const int paints = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    const int decodes = argc > 2 ? std::max(1, atoi(argv[2])) : 20;

    InitializeCriticalSection(&g_frameCs);
    StartGdiplus(&gdiplusToken);
    GeneratePairingCode();

    HBITMAP dib = nullptr;
    HDC target = MakeTargetDc(&dib);

    Gdiplus::Bitmap* source = MakeScreenshotLikeImage();
    const std::vector<unsigned char> jpeg = Encode(*source, L"image/jpeg");
    const std::vector<unsigned char> bmp = Encode(*source, L"image/bmp");
    delete source;
    const std::string jpegText = Base64Encode(jpeg.data(), jpeg.size());
    const std::string bmpText = Base64Encode(bmp.data(), bmp.size());

    std::printf("paint_bench: client %dx%d on an off-screen 32-bit DC, frame %dx%d\n", kClientW, kClientH, kFrameW,
                kFrameH);
    std::printf("  %-44s %11s %11s %8s\n", "", "median", "p90", "ratio");

    std::printf("paints (%d each; ratio to the bare paint)\n", paints);
    const Figures bare = Time(paints, [&] { BarePaint(target); });
    Print("bare paint: back buffer, fill, copy", bare, bare);
    const Figures pairing = Time(paints, [&] { PaintClientArea(target, kClientW, kClientH); });
    Print("pairing screen", pairing, bare);

    PresentFrame(jpegText);
    if (CurrentFrameSize() != std::pair<UINT, UINT>(kFrameW, kFrameH)) {
        std::printf("the %dx%d JPEG did not decode; no frame figures\n", kFrameW, kFrameH);
        return 1;
    }
    const Figures frameView = Time(paints, [&] { PaintClientArea(target, kClientW, kClientH); });
    Print("frame view, 1920x1080 frame scaled to fit", frameView, bare);

    std::printf("decodes (%d each; ratio to Base64 decoding the JPEG's text)\n", decodes);
    volatile size_t sink = 0;  // keeps the decoded bytes observable
    const Figures base64 = Time(decodes, [&] { sink = sink + Base64Decode(jpegText).size(); });
    char what[96];
    std::snprintf(what, sizeof what, "Base64Decode only (%zu KB of text)", jpegText.size() / 1024);
    Print(what, base64, base64);
    std::snprintf(what, sizeof what, "PresentFrame, JPEG (%zu KB)", jpeg.size() / 1024);
    Print(what, Time(decodes, [&] { PresentFrame(jpegText); }), base64);
    if (!bmp.empty()) {
        std::snprintf(what, sizeof what, "PresentFrame, same image as BMP (%zu KB)", bmp.size() / 1024);
        Print(what, Time(decodes, [&] { PresentFrame(bmpText); }), base64);
    }
    std::printf("frames alive at the end: %ld (expected 1)\n", LiveFrameCount());

    DeleteDC(target);
    DeleteObject(dib);
    DestroyFrame(g_currentFrame);
    g_currentFrame = nullptr;
    StopGdiplus(gdiplusToken);
    DeleteCriticalSection(&g_frameCs);
    return 0;
}
