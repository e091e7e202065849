// Times the receiver's two costly steps under the platform's own GDI+: one
// paint of each screen into the default client area (through the receiver's
// own paint code: the frame view as it is, and with the frame scaled by GDI+
// as it was drawn before frames were prepared at their shown size), the decode
// of a full-HD frame, and the preparation of a decoded frame (the copy it is
// drawn from, and the copy shrunk to its shown size) at three sizes on one
// core. Then how close the shown picture of frames of small text comes to an
// area-average shrink of them (PSNR), both ways. Prints figures, with ratios
// against baselines measured in the same run; asserts nothing.
//
//   paint_bench [paints] [decodes]      defaults: 50 paints, 20 decodes
//   paint_bench --jpeg FILE [paints] [decodes]
//       the same steps for the JPEG in FILE (the one the live benchmark
//       sends), also with decode and paint running at once on two threads as
//       in the receiver; ends with a "platform ..." line of key=value figures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/shared_state.h"
#include "display/frame_fit.h"
#include "display/paint.h"
#include "display/pairing_layout.h"
#include "platform/gdiplus_boundary.h"
#include "receiver/base64.h"
#include "receiver/present_frame.h"

namespace {

char g_what[96];  // a row's label, when it is composed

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

Figures Summarise(std::vector<double> ms)
{
    if (ms.empty()) {
        return {0, 0};
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(std::ceil(q * ms.size())) - 1)]; };
    return {at(0.5), at(0.9)};
}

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
    return Summarise(std::move(ms));
}

// Times several bodies round-robin, one run of each per round, so that a
// change in the machine's speed (other work, the host) falls on all of them
// alike and their ratios stay fair.
std::vector<Figures> TimeRounds(int rounds, const std::vector<std::function<void()>>& bodies)
{
    for (int i = 0; i < kWarmUp; ++i) {
        for (const auto& body : bodies) {
            body();
        }
    }
    std::vector<std::vector<double>> ms(bodies.size());
    for (int r = 0; r < rounds; ++r) {
        for (size_t b = 0; b < bodies.size(); ++b) {
            const double start = Now();
            bodies[b]();
            GdiFlush();
            ms[b].push_back(Now() - start);
        }
    }
    std::vector<Figures> out;
    for (auto& v : ms) {
        out.push_back(Summarise(std::move(v)));
    }
    return out;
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

// The floor of every paint: the receiver's paint (back buffer, surface,
// background fill, the lock and the copy) with no screen drawn.
void NoScreen(Gdiplus::Graphics&, int, int) {}

void BarePaint(HDC windowDc)
{
    PaintScreen(windowDc, kClientW, kClientH, NoScreen);
}

// The frame view as it was drawn before frames were prepared at their shown
// size: the whole frame scaled by GDI+ at paint time, which the receiver
// still does for a frame shown larger than it is.
void ScaledFrameScreen(Gdiplus::Graphics& graphics, int w, int h)
{
    Gdiplus::Bitmap* frame = g_currentFrame;
    if (frame == nullptr) {
        return;
    }
    const FitRect r = ComputeAspectFit(w, h, frame->GetWidth(), frame->GetHeight());
    DrawFrameScaled(graphics, frame, r.x, r.y, r.width, r.height);
}

void ScaledPaint(HDC windowDc)
{
    PaintScreen(windowDc, kClientW, kClientH, ScaledFrameScreen);
}

// Something like a phone screen: gradients, panels and lines of text, so the
// JPEG has edges and detail to code rather than flat colour.
Gdiplus::Bitmap* MakeScreenshotLikeImage(int width = kFrameW, int height = kFrameH)
{
    auto* image = new Gdiplus::Bitmap(width, height, PixelFormat24bppRGB);
    Gdiplus::Graphics g(image);
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    Gdiplus::LinearGradientBrush sky(Gdiplus::Point(0, 0), Gdiplus::Point(width, height),
                                     Gdiplus::Color(0xFF1D4ED8), Gdiplus::Color(0xFFF97316));
    g.FillRectangle(&sky, 0, 0, width, height);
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

// A memory DC with a client-sized bitmap compatible with windowDc, kept
// across runs so that one step of a paint can be timed on its own.
struct BackBuffer {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ displaced;
    explicit BackBuffer(HDC windowDc)
        : dc(CreateCompatibleDC(windowDc)), bitmap(CreateCompatibleBitmap(windowDc, kClientW, kClientH)),
          displaced(SelectObject(dc, bitmap))
    {
    }
    ~BackBuffer()
    {
        SelectObject(dc, displaced);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
};

// The frame drawn scaled by GDI+ as the receiver draws an enlarged frame (and
// drew every frame before it prepared them at their shown size), optionally
// in another pixel format or with another interpolation mode.
void DrawFrameOn(HDC dc, Gdiplus::Bitmap* frame, Gdiplus::InterpolationMode mode)
{
    Gdiplus::Graphics graphics(dc);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    if (mode != Gdiplus::InterpolationModeDefault) {
        graphics.SetInterpolationMode(mode);
    }
    const FitRect r = ComputeAspectFit(kClientW, kClientH, frame->GetWidth(), frame->GetHeight());
    DrawFrameScaled(graphics, frame, r.x, r.y, r.width, r.height);
}

const char* FormatName(Gdiplus::PixelFormat f)
{
    switch (f) {
    case PixelFormat24bppRGB: return "24bppRGB";
    case PixelFormat32bppRGB: return "32bppRGB";
    case PixelFormat32bppARGB: return "32bppARGB";
    case PixelFormat32bppPARGB: return "32bppPARGB";
    default: return "other";
    }
}

// A window of the receiver's size, for paints that go where the receiver's
// go: through the window's DC to the display. Null without a display.
HWND MakeWindow()
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "PaintBenchWindow";
    RegisterClassExA(&wc);
    HWND window = CreateWindowExA(0, wc.lpszClassName, "paint_bench", WS_OVERLAPPEDWINDOW, 0, 0, 840, 600, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    if (window != nullptr) {
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);
    }
    return window;
}

// Empties the message queue, as the receiver's message loop does between
// paints; Wine copies a window's pixels to the X server when its thread goes idle.
void PumpMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }
}

// Where paints go: a window of the receiver's client size when one can be
// made, since the receiver paints through its window's DC (under Wine that
// differs in cost from an off-screen DC), else the off-screen stand-in.
struct PaintTarget {
    HWND window = nullptr;
    HDC offscreen = nullptr;

    template <typename Body>
    void Paint(Body body)
    {
        if (window != nullptr) {
            HDC dc = GetDC(window);
            body(dc);
            ReleaseDC(window, dc);
            PumpMessages();
        } else {
            body(offscreen);
        }
    }
};

// Where one frame-view paint's time goes, and what drawing the frame scaled
// by GDI+ (as before, or with another pixel format or sampling) would cost
// instead; all interleaved round by round.
void PaintBreakdown(PaintTarget& target, Figures paint, int n)
{
    Gdiplus::Bitmap* frame = g_currentFrame;
    // The frame's draw alone goes onto one back buffer kept for all runs.
    HDC model = target.window ? GetDC(target.window) : target.offscreen;
    BackBuffer kept(model);
    if (target.window) {
        ReleaseDC(target.window, model);
    }
    // The receiver hands frames over in 32bppPARGB; the JPEG decoder gives
    // 24bppRGB. Time the draw of the other one too.
    const Gdiplus::PixelFormat otherFormat =
        frame->GetPixelFormat() == PixelFormat32bppPARGB ? PixelFormat24bppRGB : PixelFormat32bppPARGB;
    Gdiplus::Bitmap* other = frame->Clone(0, 0, static_cast<INT>(frame->GetWidth()),
                                          static_cast<INT>(frame->GetHeight()), otherFormat);
    const bool haveOther = other != nullptr && other->GetLastStatus() == Gdiplus::Ok;
    char otherName[64];
    std::snprintf(otherName, sizeof otherName, "  the same, a %s frame", FormatName(otherFormat));

    std::vector<const char*> names;
    std::vector<std::function<void()>> bodies;
    names.push_back("bare paint: the paint with no screen drawn");
    bodies.push_back([&] { target.Paint([](HDC dc) { BarePaint(dc); }); });
    names.push_back("the frame view's draw alone, as the paint does it");
    bodies.push_back([&] {
        Gdiplus::Graphics graphics(kept.dc);
        graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        DrawFrameView(graphics, frame, &g_shownFrame, kClientW, kClientH);
    });
    std::snprintf(g_what, sizeof g_what, "the frame scaled by GDI+ instead (%s frame)", FormatName(frame->GetPixelFormat()));
    names.push_back(g_what);
    bodies.push_back([&] { DrawFrameOn(kept.dc, frame, Gdiplus::InterpolationModeDefault); });
    if (haveOther) {
        names.push_back(otherName);
        bodies.push_back([&] { DrawFrameOn(kept.dc, other, Gdiplus::InterpolationModeDefault); });
    }
    names.push_back("  scaled with nearest-neighbour sampling");
    bodies.push_back([&] { DrawFrameOn(kept.dc, frame, Gdiplus::InterpolationModeNearestNeighbor); });

    std::printf("where a paint goes (%d rounds; ratio to the whole frame-view paint)\n", n);
    const std::vector<Figures> f = TimeRounds(n, bodies);
    for (size_t i = 0; i < f.size(); ++i) {
        Print(names[i], f[i], paint);
    }
    delete other;
}

std::vector<unsigned char> ReadFileBytes(const char* path)
{
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return bytes;
    }
    unsigned char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(f);
    return bytes;
}

// The calling thread's time on a CPU and waiting for one (run queue), in ms,
// from Linux's schedstat, which Wine shows through drive Z:. Wall time less
// both is time blocked: on a lock, or asleep.
struct ThreadClock {
    double runMs = 0, waitMs = 0;
    bool known = false;
};

// Only under Wine on Linux is there a /proc to read, and a Linux system call
// to name the thread by; on Windows the split is simply not shown.
bool UnderWine()
{
    static const bool wine =
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// Wine opens files in the wineserver, so /proc/thread-self would be its
// thread: name ours by its Linux ids, asked of the kernel directly.
bool LinuxIds(long& pid, long& tid)
{
#if defined(__GNUC__) && defined(__x86_64__)
    if (!UnderWine()) {
        return false;
    }
    __asm__ volatile("syscall" : "=a"(pid) : "a"(39L /* getpid */) : "rcx", "r11", "memory");
    __asm__ volatile("syscall" : "=a"(tid) : "a"(186L /* gettid */) : "rcx", "r11", "memory");
    return pid > 0 && tid > 0;
#else
    pid = tid = 0;
    return false;
#endif
}

ThreadClock ReadThreadClock()
{
    ThreadClock c;
    long pid = 0, tid = 0;
    if (!LinuxIds(pid, tid)) {
        return c;
    }
    char path[80];
    std::snprintf(path, sizeof path, "Z:/proc/%ld/task/%ld/schedstat", pid, tid);
    if (FILE* f = std::fopen(path, "r")) {
        unsigned long long run = 0, wait = 0;
        c.known = std::fscanf(f, "%llu %llu", &run, &wait) == 2;
        c.runMs = double(run) / 1e6;
        c.waitMs = double(wait) / 1e6;
        std::fclose(f);
    }
    return c;
}

struct Split {
    double wallMs = 0, runMs = 0, waitMs = 0;
    int steps = 0;
    bool known = true;
    void Add(double wall, ThreadClock a, ThreadClock b)
    {
        wallMs += wall;
        runMs += b.runMs - a.runMs;
        waitMs += b.waitMs - a.waitMs;
        known = known && a.known && b.known;
        ++steps;
    }
};

// Runs body n times; the mean split of one run.
template <typename Body>
Split Account(int n, Body body)
{
    Split split;
    for (int i = 0; i < n; ++i) {
        const ThreadClock a = ReadThreadClock();
        const double start = Now();
        body();
        const double wall = Now() - start;
        split.Add(wall, a, ReadThreadClock());
    }
    return split;
}

void PrintSplit(const char* what, const Split& s)
{
    if (!s.known || s.steps == 0) {
        std::printf("  %-44s (no schedstat)\n", what);
        return;
    }
    const double n = s.steps;
    std::printf("  %-44s %7.1f = %7.1f + %7.1f + %7.1f ms\n", what, s.wallMs / n, s.runMs / n, s.waitMs / n,
                (s.wallMs - s.runMs - s.waitMs) / n);
}

struct DecodeLoop {
    const std::string* text;
    int count;
    std::vector<double> ms;
    Split split;
    double finished;
};

DWORD WINAPI DecodeLoopThread(LPVOID parameter)
{
    auto* loop = static_cast<DecodeLoop*>(parameter);
    for (int i = 0; i < loop->count; ++i) {
        const ThreadClock a = ReadThreadClock();
        const double start = Now();
        PresentFrame(*loop->text);
        const double wall = Now() - start;
        loop->ms.push_back(wall);
        loop->split.Add(wall, a, ReadThreadClock());
    }
    loop->finished = Now();
    return 0;
}

// Releases what both modes set up: the target DC, the last frame, GDI+ and the lock.
void TearDown(HDC target, HBITMAP dib)
{
    DeleteDC(target);
    DeleteObject(dib);
    DestroyFrame(g_currentFrame);
    DestroyFrame(g_shownFrame);
    g_currentFrame = nullptr;
    g_shownFrame = nullptr;
    StopGdiplus(gdiplusToken);
    DeleteCriticalSection(&g_frameCs);
}

// What preparing a frame costs beside the decode itself, at phone and
// desktop sizes, on one core: the decode (a bitmap from the JPEG's stream),
// the copy into 32bppPARGB alone (all the preparation there was before frames
// were shrunk to their shown size), the copy and its shrunk copy made in one
// pass as the receiver makes them, the same in two passes, and all of
// PresentFrame.
void TimeConversion(int decodes)
{
    const std::pair<int, int> sizes[] = {{1280, 720}, {1920, 1080}, {1080, 2400}};
    const DWORD_PTR cores = SetThreadAffinityMask(GetCurrentThread(), 1);
    std::printf("preparing a frame for the %dx%d client area, on one core (%d rounds each; ratio to the decode)\n",
                kClientW, kClientH, decodes);
    for (const auto& [width, height] : sizes) {
        Gdiplus::Bitmap* source = MakeScreenshotLikeImage(width, height);
        const std::vector<unsigned char> jpeg = Encode(*source, L"image/jpeg");
        delete source;
        const std::string text = Base64Encode(jpeg.data(), jpeg.size());
        const auto decodeFromJpeg = [&] {
            IStream* stream = nullptr;
            CreateStreamOnHGlobal(nullptr, TRUE, &stream);
            stream->Write(jpeg.data(), ULONG(jpeg.size()), nullptr);
            const LARGE_INTEGER start = {};
            stream->Seek(start, STREAM_SEEK_SET, nullptr);
            Gdiplus::Bitmap* decoded = CreateFrameFromStream(stream);
            stream->Release();
            return decoded;
        };
        Gdiplus::Bitmap* decoded = decodeFromJpeg();
        if (decoded == nullptr || decoded->GetLastStatus() != Gdiplus::Ok) {
            std::printf("  the %dx%d JPEG did not decode\n", width, height);
            DestroyFrame(decoded);
            continue;
        }
        const FitRect fit = ComputeAspectFit(kClientW, kClientH, UINT(width), UINT(height));
        const std::vector<Figures> f = TimeRounds(decodes, {
            [&] { DestroyFrame(decodeFromJpeg()); },
            [&] { DestroyFrame(CreateDrawableCopy(*decoded)); },
            [&] {
                Gdiplus::Bitmap* shown = nullptr;
                DestroyFrame(CreateDrawableCopy(*decoded, fit.width, fit.height, &shown));
                DestroyFrame(shown);
            },
            [&] {
                Gdiplus::Bitmap* frame = CreateDrawableCopy(*decoded);
                DestroyFrame(CreateShrunkCopy(*frame, fit.width, fit.height));
                DestroyFrame(frame);
            },
            [&] { PresentFrame(text); },
        });
        DestroyFrame(decoded);
        std::snprintf(g_what, sizeof g_what, "%dx%d JPEG (%zu KB): decode", width, height, jpeg.size() / 1024);
        Print(g_what, f[0], f[0]);
        Print("  copy into 32bppPARGB alone (before)", f[1], f[0]);
        std::snprintf(g_what, sizeof g_what, "  copy and %dx%d shrunk copy, one pass", fit.width, fit.height);
        Print(g_what, f[2], f[0]);
        Print("  the same in two passes", f[3], f[0]);
        Print("  PresentFrame: all that and the hand-over", f[4], f[0]);
        std::printf("  prepare %dx%d: copy_ms=%.2f prepare_ms=%.2f shrink_ms=%.2f\n", width, height, f[1].median,
                    f[2].median, f[2].median - f[1].median);
    }
    SetThreadAffinityMask(GetCurrentThread(), cores);
}

// Lines of small dark text on white, with a coloured heading now and then:
// what phone and desktop screens mostly show, and what a shrink that drops
// pixels breaks up first.
Gdiplus::Bitmap* MakeSmallTextImage(int width, int height, float fontPx)
{
    auto* image = new Gdiplus::Bitmap(width, height, PixelFormat24bppRGB);
    Gdiplus::Graphics g(image);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    Gdiplus::SolidBrush white{Gdiplus::Color(0xFFFFFFFF)};
    g.FillRectangle(&white, 0, 0, width, height);
    Gdiplus::FontFamily family(L"Segoe UI", nullptr);
    Gdiplus::Font font(&family, fontPx, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    Gdiplus::SolidBrush ink{Gdiplus::Color(0xFF202124)};
    Gdiplus::SolidBrush blue{Gdiplus::Color(0xFF1A73E8)};
    const wchar_t* words[] = {L"settings", L"Wi-Fi", L"Bluetooth", L"12:45", L"Messages", L"notifications",
                              L"battery 87%", L"Display", L"Sound", L"Privacy", L"Updates", L"connected"};
    const int lineHeight = int(fontPx * 1.45f);
    int n = 0;
    for (int y = int(fontPx / 2); y + lineHeight < height; y += lineHeight) {
        std::wstring line;
        while (int(line.size()) * fontPx * 0.55f < width - 2 * fontPx) {
            line += words[n++ % 12];
            line += L"  ";
        }
        g.DrawString(line.c_str(), -1, &font, Gdiplus::PointF(fontPx, float(y)), (y / lineHeight) % 9 == 0 ? &blue : &ink);
    }
    return image;
}

// Reads the client-sized DIB behind a DC as 0xRRGGBB pixels.
struct Screen {
    HDC dc = nullptr;
    HBITMAP dib = nullptr;
    const uint32_t* bits = nullptr;
    uint32_t At(int x, int y) const { return bits[size_t(y) * kClientW + x] & 0xFFFFFF; }
};

Screen MakeScreen()
{
    Screen s;
    s.dc = MakeTargetDc(&s.dib);
    DIBSECTION section = {};
    GetObject(s.dib, sizeof(section), &section);
    s.bits = static_cast<const uint32_t*>(section.dsBm.bmBits);
    return s;
}

// The image shrunk to width x height by area average, the plain way: each
// target pixel adds up the overlap of every source pixel under it, in doubles.
std::vector<double> AreaAverage(Gdiplus::Bitmap& image, int width, int height)
{
    const int sw = int(image.GetWidth()), sh = int(image.GetHeight());
    Gdiplus::BitmapData data = {};
    const Gdiplus::Rect all(0, 0, sw, sh);
    image.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data);
    const double fx = double(sw) / width, fy = double(sh) / height;
    std::vector<double> out(size_t(width) * height * 3, 0.0);
    for (int y = 0; y < height; ++y) {
        const double y0 = y * fy, y1 = (y + 1) * fy;
        for (int x = 0; x < width; ++x) {
            const double x0 = x * fx, x1 = (x + 1) * fx;
            double sum[3] = {0, 0, 0};
            for (int j = int(y0); j < sh && j < y1; ++j) {
                const double wy = std::min(y1, j + 1.0) - std::max(y0, double(j));
                const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(data.Scan0) + j * data.Stride);
                for (int i = int(x0); i < sw && i < x1; ++i) {
                    const double w = wy * (std::min(x1, i + 1.0) - std::max(x0, double(i)));
                    for (int c = 0; c < 3; ++c) {
                        sum[c] += w * double((row[i] >> (16 - 8 * c)) & 0xFF);
                    }
                }
            }
            for (int c = 0; c < 3; ++c) {
                out[(size_t(y) * width + x) * 3 + c] = sum[c] / (fx * fy);
            }
        }
    }
    image.UnlockBits(&data);
    return out;
}

// PSNR of the fit rectangle on screen against the reference, in dB; the
// largest difference of one channel in *worst.
double Psnr(const Screen& screen, const FitRect& r, const std::vector<double>& reference, double* worst)
{
    double squares = 0;
    *worst = 0;
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
            const uint32_t p = screen.At(r.x + x, r.y + y);
            for (int c = 0; c < 3; ++c) {
                const double d = double((p >> (16 - 8 * c)) & 0xFF) - reference[(size_t(y) * r.width + x) * 3 + c];
                squares += d * d;
                *worst = std::max(*worst, std::fabs(d));
            }
        }
    }
    const double mse = squares / (double(r.width) * r.height * 3);
    return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : INFINITY;
}

// How close the picture a user sees comes to an area-average shrink of the
// frame, for frames of small text in the default window: drawn scaled by
// GDI+ (before) and from the prepared copy (now).
void CompareShownPictures()
{
    struct Case {
        int width, height;
        float fontPx;
        const char* what;
    };
    const Case cases[] = {
        {1080, 2400, 36, "a phone's portrait screen, 36 px text"},
        {1920, 1080, 16, "a full-HD desktop, 16 px text"},
        {1280, 720, 14, "a 720p desktop, 14 px text"},
    };
    std::printf("the shown picture of small text against an area-average shrink (PSNR; higher is closer)\n");
    Screen screen = MakeScreen();
    for (const Case& c : cases) {
        Gdiplus::Bitmap* image = MakeSmallTextImage(c.width, c.height, c.fontPx);
        const std::vector<unsigned char> png = Encode(*image, L"image/png");
        PresentFrame(Base64Encode(png.data(), png.size()));
        const FitRect r = ComputeAspectFit(kClientW, kClientH, UINT(c.width), UINT(c.height));
        const std::vector<double> reference = AreaAverage(*image, r.width, r.height);
        delete image;
        if (CurrentFrameSize() != std::pair<UINT, UINT>(UINT(c.width), UINT(c.height))) {
            std::printf("  the %dx%d PNG did not decode\n", c.width, c.height);
            continue;
        }
        double worstBefore = 0, worstNow = 0;
        ScaledPaint(screen.dc);
        const double before = Psnr(screen, r, reference, &worstBefore);
        PaintClientArea(screen.dc, kClientW, kClientH);
        const double now = Psnr(screen, r, reference, &worstNow);
        std::printf("  %dx%d into %dx%d (scale %.2f), %s\n", c.width, c.height, r.width, r.height,
                    double(r.width) / c.width, c.what);
        std::printf("    scaled by GDI+ (before) %6.1f dB, largest difference %5.2f\n", before, worstBefore);
        std::printf("    prepared copy (now)     %6.1f dB, largest difference %5.2f\n", now,
                    worstNow);
        std::printf("  psnr %dx%d before_db=%.1f now_db=%.1f\n", c.width, c.height, before, now);
    }
    DeleteDC(screen.dc);
    DeleteObject(screen.dib);
}

// Decode and paint of one JPEG file, alone and then at once on two threads:
// the receiver decodes on its receiver thread while the UI thread paints.
int RunJpeg(const char* path, int paints, int decodes)
{
    const std::vector<unsigned char> jpeg = ReadFileBytes(path);
    if (jpeg.empty()) {
        std::printf("cannot read %s\n", path);
        return 1;
    }
    const std::string text = Base64Encode(jpeg.data(), jpeg.size());

    InitializeCriticalSection(&g_frameCs);
    StartGdiplus(&gdiplusToken);
    HBITMAP dib = nullptr;
    HDC target = MakeTargetDc(&dib);
    // As the receiver's window does on WM_SIZE: frames are prepared for it.
    PublishClientSize(kClientW, kClientH);

    PresentFrame(text);
    const std::pair<UINT, UINT> size = CurrentFrameSize();
    if (size.first == 0) {
        std::printf("%s did not decode\n", path);
        return 1;
    }
    std::printf("paint_bench: %s, %ux%u JPEG of %zu KB, client %dx%d\n", path,
                size.first, size.second, jpeg.size() / 1024, kClientW, kClientH);
    std::printf("  %-44s %11s %11s %8s\n", "", "median", "p90", "ratio");

    PaintTarget onto{nullptr, target};
    if (HWND window = MakeWindow()) {
        RECT rc;
        GetClientRect(window, &rc);
        if (rc.right - rc.left == kClientW && rc.bottom - rc.top == kClientH) {
            onto.window = window;
            PumpMessages();
        } else {
            DestroyWindow(window);
        }
    }
    std::printf("paints go %s\n", onto.window ? "into an 832x573 window, as the receiver's do"
                                               : "to the off-screen DC (no window could be made)");

    std::printf("alone (%d rounds, the steps interleaved; ratio to the bare paint or to Base64Decode)\n", paints);
    volatile size_t sink = 0;  // keeps the decoded bytes observable
    const std::vector<Figures> alone = TimeRounds(paints, {
        [&] { onto.Paint([](HDC dc) { BarePaint(dc); }); },
        [&] { onto.Paint([](HDC dc) { PaintClientArea(dc, kClientW, kClientH); }); },
        [&] { onto.Paint([](HDC dc) { ScaledPaint(dc); }); },
        [&] { PaintClientArea(target, kClientW, kClientH); },
        [&] { sink = sink + Base64Decode(text).size(); },
        [&] { PresentFrame(text); },
    });
    const Figures bare = alone[0], paint = alone[1], scaled = alone[2], offscreen = alone[3], base64 = alone[4],
                  decode = alone[5];
    Print("bare paint: back buffer, fill, copy", bare, bare);
    Print("paint: frame view (prepared copy drawn 1:1)", paint, bare);
    Print("  the frame scaled by GDI+ instead (before)", scaled, bare);
    std::printf("  the paint takes %.2f of the time of the scaled one\n", paint.median / scaled.median);
    Print("  the frame view into an off-screen 32-bit DC", offscreen, bare);
    Print("Base64Decode only", base64, base64);
    Print("decode: PresentFrame", decode, base64);
    if (onto.window != nullptr) {
        // A fast paint must still have drawn: the background shows in the window.
        onto.Paint([](HDC dc) { BarePaint(dc); });
        HDC dc = GetDC(onto.window);
        const COLORREF seen = GetPixel(dc, kClientW / 2, 5);
        ReleaseDC(onto.window, dc);
        const COLORREF wanted = RGB((kBackgroundArgb >> 16) & 0xFF, (kBackgroundArgb >> 8) & 0xFF, kBackgroundArgb & 0xFF);
        std::printf("  (the window shows the background after a bare paint: %s)\n", seen == wanted ? "yes" : "NO");
    }
    PaintBreakdown(onto, paint, paints);

    // As in the receiver: one thread decodes frame after frame while this one
    // paints, both meeting at the frame lock.
    const Split decodeAlone = Account(decodes, [&] { PresentFrame(text); });
    const Split paintAlone = Account(paints, [&] {
        onto.Paint([](HDC dc) { PaintClientArea(dc, kClientW, kClientH); });
    });
    DecodeLoop loop{&text, decodes, {}, {}, 0};
    const double start = Now();
    HANDLE thread = CreateThread(nullptr, 0, DecodeLoopThread, &loop, 0, nullptr);
    std::vector<double> paintMs;
    Split paintAtOnceSplit;
    while (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) {
        const ThreadClock a = ReadThreadClock();
        const double t = Now();
        onto.Paint([](HDC dc) { PaintClientArea(dc, kClientW, kClientH); });
        paintMs.push_back(Now() - t);
        paintAtOnceSplit.Add(paintMs.back(), a, ReadThreadClock());
    }
    CloseHandle(thread);
    const double seconds = (loop.finished - start) / 1000.0;
    const Figures decodeAtOnce = Summarise(loop.ms);
    const Figures paintAtOnce = Summarise(paintMs);
    std::printf("at once on two threads (%d decodes, %zu paints meanwhile; ratio to the same step alone)\n", decodes,
                paintMs.size());
    Print("decode: PresentFrame", decodeAtOnce, decode);
    Print("paint: frame view", paintAtOnce, paint);
    std::printf("  decoded %.1f frames/s and painted %.1f frames/s at once\n", decodes / seconds,
                double(paintMs.size()) / seconds);
    std::printf("one step's wall time (mean) = on a CPU + waiting for a CPU + blocked (a lock, or asleep)\n");
    PrintSplit("decode alone", decodeAlone);
    PrintSplit("paint alone", paintAlone);
    PrintSplit("decode at once (receiver thread)", loop.split);
    PrintSplit("paint at once (UI thread)", paintAtOnceSplit);

    const double limit = 1000.0 / std::max(decode.median, paint.median);
    std::printf("  1 / max(decode, paint) alone: %.1f frames/s\n", limit);
    std::printf("platform %ux%u decode_ms=%.2f paint_ms=%.2f scaled_paint_ms=%.2f offscreen_paint_ms=%.2f windowed=%d "
                "bare_paint_ms=%.2f base64_ms=%.2f "
                "overlapped_decode_ms=%.2f overlapped_paint_ms=%.2f overlapped_decode_fps=%.2f "
                "overlapped_paint_fps=%.2f jpeg_bytes=%zu\n",
                size.first, size.second, decode.median, paint.median, scaled.median, offscreen.median,
                onto.window ? 1 : 0,
                bare.median, base64.median,
                decodeAtOnce.median, paintAtOnce.median, decodes / seconds, double(paintMs.size()) / seconds,
                jpeg.size());
    std::printf("frames alive at the end: %ld (expected 2: the frame and its shown copy)\n", LiveFrameCount());

    if (onto.window != nullptr) {
        DestroyWindow(onto.window);
        PumpMessages();
    }
    TearDown(target, dib);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--jpeg") {
        const int paints = argc > 3 ? std::max(1, atoi(argv[3])) : 50;
        const int decodes = argc > 4 ? std::max(1, atoi(argv[4])) : 20;
        return RunJpeg(argv[2], paints, decodes);
    }
    const int paints = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    const int decodes = argc > 2 ? std::max(1, atoi(argv[2])) : 20;

    InitializeCriticalSection(&g_frameCs);
    StartGdiplus(&gdiplusToken);
    GeneratePairingCode();
    // As the receiver's window does on WM_SIZE: frames are prepared for it.
    PublishClientSize(kClientW, kClientH);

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
    const std::vector<Figures> views = TimeRounds(paints, {
        [&] { PaintClientArea(target, kClientW, kClientH); },
        [&] { ScaledPaint(target); },
    });
    Print("frame view, 1920x1080 frame prepared at 832x468", views[0], bare);
    Print("  the same frame scaled by GDI+ (before)", views[1], bare);
    std::printf("  the paint takes %.2f of the time of the scaled one\n", views[0].median / views[1].median);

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
    TimeConversion(decodes);
    CompareShownPictures();
    std::printf("frames alive at the end: %ld (expected 2: the frame and its shown copy)\n", LiveFrameCount());

    TearDown(target, dib);
    return 0;
}
