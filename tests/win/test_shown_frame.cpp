// The copy of a frame shrunk to the size it is shown at: made by the receiver
// for the client size the window published, drawn by the paint pixel for
// pixel, made again when the client area changes size.
#include <gtest/gtest.h>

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
#include "receiver/receiver_thread.h"
#include "win_support.h"

using namespace wintest;

namespace {

const Rgb kBackground = RgbOfArgb(kBackgroundArgb);

// Left half: one-pixel black and white columns, what small text is made of;
// right half: the quadrant colours, so a flip or an offset shows.
std::string StripedFrameText(int width, int height)
{
    auto image = QuadrantImage(width, height);
    Gdiplus::BitmapData data = {};
    const Gdiplus::Rect all(0, 0, width, height);
    image->LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite, PixelFormat32bppRGB, &data);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(data.Scan0) + y * data.Stride);
        for (int x = 0; x < width / 2; ++x) {
            row[x] = x % 2 ? 0xFFFFFFFF : 0xFF000000;
        }
    }
    image->UnlockBits(&data);
    const Bytes bmp = Encode(*image, L"image/bmp");
    return Base64Encode(bmp.data(), bmp.size());
}

std::string SolidFrameText(int width, int height, Rgb colour)
{
    Gdiplus::Bitmap image(width, height, PixelFormat24bppRGB);
    Gdiplus::Graphics g(&image);
    Gdiplus::SolidBrush brush{Gdiplus::Color(0xFF000000 | colour)};
    g.FillRectangle(&brush, 0, 0, width, height);
    const Bytes bmp = Encode(image, L"image/bmp");
    return Base64Encode(bmp.data(), bmp.size());
}

struct Shown {
    Gdiplus::Bitmap* copy;
    int width, height;
};

Shown CurrentShownCopy()
{
    EnterCriticalSection(&g_frameCs);
    Shown s{g_shownFrame, 0, 0};
    if (s.copy != nullptr) {
        s.width = int(s.copy->GetWidth());
        s.height = int(s.copy->GetHeight());
    }
    LeaveCriticalSection(&g_frameCs);
    return s;
}

// The pixels of the fit rectangle that differ from the shown copy's, and
// the first of them; plus the margins one pixel outside it.
void ExpectCopyDrawnPixelForPixel(const Canvas& canvas, const FitRect& fit)
{
    // The copy's pixels, read under the lock; compared after it.
    std::vector<uint32_t> pixels;
    EnterCriticalSection(&g_frameCs);
    Gdiplus::BitmapData data = {};
    const Gdiplus::Rect all(0, 0, fit.width, fit.height);
    if (g_shownFrame != nullptr &&
        g_shownFrame->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &data) == Gdiplus::Ok) {
        for (int y = 0; y < fit.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(data.Scan0) + y * data.Stride);
            pixels.insert(pixels.end(), row, row + fit.width);
        }
        g_shownFrame->UnlockBits(&data);
    }
    LeaveCriticalSection(&g_frameCs);
    ASSERT_EQ(pixels.size(), size_t(fit.width) * fit.height) << "no copy of the fit's size to read";
    int differing = 0;
    std::string first;
    for (int y = 0; y < fit.height; ++y) {
        for (int x = 0; x < fit.width; ++x) {
            const Rgb want = pixels[size_t(y) * fit.width + x] & 0xFFFFFF;
            const Rgb got = canvas.At(fit.x + x, fit.y + y);
            if (got != want && differing++ == 0) {
                first = testing::PrintToString(x) + ", " + testing::PrintToString(y);
            }
        }
    }
    EXPECT_EQ(differing, 0) << "pixels of the fit that are not the copy's; the first at (" << first << ")";
    for (const auto& [x, y] : {std::pair{fit.x - 1, fit.y + fit.height / 2}, std::pair{fit.x + fit.width, fit.y + fit.height / 2},
                               std::pair{fit.x + fit.width / 2, fit.y - 1}, std::pair{fit.x + fit.width / 2, fit.y + fit.height}}) {
        if (x >= 0 && y >= 0 && x < canvas.Width() && y < canvas.Height()) {
            EXPECT_EQ(canvas.At(x, y), kBackground) << "margin at (" << x << ", " << y << ")";
        }
    }
}

class ShownFrameTest : public ::testing::Test {
protected:
    void SetUp() override { ResetSharedState(); }
    void TearDown() override { ResetSharedState(); }
};

TEST_F(ShownFrameTest, TheReceiverShrinksTheFrameToItsFitInThePublishedClientArea)
{
    struct Case {
        const char* name;
        int clientW, clientH, frameW, frameH;
        bool copied;
    };
    const Case cases[] = {
        {"a phone's portrait screen", 832, 573, 1080, 2400, true},
        {"full HD", 832, 573, 1920, 1080, true},
        {"odd sizes", 833, 571, 1001, 777, true},
        {"enlarged: scaled as it is drawn", 832, 573, 400, 300, false},
        {"its own size: drawn as it is", 640, 480, 640, 480, false},
        {"no client size published yet", 0, 0, 1920, 1080, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSharedState();
        const long liveBefore = LiveFrameCount();
        PublishClientSize(c.clientW, c.clientH);
        PresentFrame(StripedFrameText(c.frameW, c.frameH));
        const Shown shown = CurrentShownCopy();
        ASSERT_EQ(shown.copy != nullptr, c.copied);
        EXPECT_EQ(LiveFrameCount() - liveBefore, c.copied ? 2 : 1) << "the frame, and its copy when there is one";
        if (!c.copied) {
            continue;
        }
        const FitRect fit = ComputeAspectFit(c.clientW, c.clientH, c.frameW, c.frameH);
        EXPECT_EQ(shown.width, fit.width);
        EXPECT_EQ(shown.height, fit.height);

        Canvas canvas(c.clientW, c.clientH);
        canvas.Paint();
        ExpectCopyDrawnPixelForPixel(canvas, fit);
        EXPECT_EQ(CurrentShownCopy().copy, shown.copy) << "a copy that fits is drawn, not made again";

        // One-pixel stripes shrunk by area come out near mid grey: a target
        // pixel `ratio` columns wide holds at most one unpaired stripe. A
        // filter that samples shows black, white or stripes of them.
        const double ratio = double(c.frameW) / fit.width;
        const int within = int(127.5 / ratio) + 2;
        for (int x = fit.x + 2; x < fit.x + fit.width / 2 - 2; x += 7) {
            const Rgb got = canvas.At(x, fit.y + fit.height / 4);
            EXPECT_LE(ChannelDistance(got, 0x808080), within) << "striped half at x " << x << ": " << std::hex << got;
        }
        // The quadrant colours, right up to the fit's right and bottom edges.
        EXPECT_EQ(canvas.At(fit.x + fit.width - 1, fit.y), kQuadrantColours[1]);
        EXPECT_EQ(canvas.At(fit.x + fit.width - 1, fit.y + fit.height - 1), kQuadrantColours[3]);
    }
}

TEST_F(ShownFrameTest, OneColourFrameKeepsItsExactColourToTheEdges)
{
    const Rgb colour = 0x3A7BD5;
    PublishClientSize(832, 573);
    PresentFrame(SolidFrameText(1920, 1080, colour));
    Canvas canvas(832, 573);
    canvas.Paint();
    const FitRect fit = ComputeAspectFit(832, 573, 1920, 1080);
    int off = 0;
    for (int y = fit.y; y < fit.y + fit.height; ++y) {
        for (int x = fit.x; x < fit.x + fit.width; ++x) {
            off += canvas.At(x, y) != colour;
        }
    }
    EXPECT_EQ(off, 0) << "pixels of the fit not of the frame's colour";
    EXPECT_EQ(canvas.At(fit.x + 5, fit.y - 1), kBackground);
    EXPECT_EQ(canvas.At(fit.x + 5, fit.y + fit.height), kBackground);
}

TEST_F(ShownFrameTest, APaintAtAnotherSizeMakesTheCopyAgainAndKeepsIt)
{
    PublishClientSize(832, 573);
    PresentFrame(StripedFrameText(1920, 1080));
    const long liveWithCopy = LiveFrameCount();
    const Gdiplus::Bitmap* prepared = CurrentShownCopy().copy;
    ASSERT_NE(prepared, nullptr);

    struct Step {
        const char* name;
        int w, h;
    };
    const Step steps[] = {
        {"smaller window", 500, 400},
        {"the same size again", 500, 400},
        {"taller than wide", 300, 900},
        {"back to the size it was prepared for", 832, 573},
    };
    const Gdiplus::Bitmap* previous = prepared;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        Canvas canvas(s.w, s.h);
        canvas.Paint();
        const FitRect fit = ComputeAspectFit(s.w, s.h, 1920, 1080);
        const Shown shown = CurrentShownCopy();
        ASSERT_NE(shown.copy, nullptr);
        EXPECT_EQ(shown.width, fit.width);
        EXPECT_EQ(shown.height, fit.height);
        ExpectCopyDrawnPixelForPixel(canvas, fit);
        if (std::string(s.name) == "the same size again") {
            EXPECT_EQ(shown.copy, previous) << "kept for the next paint at the same size";
        }
        previous = shown.copy;
        EXPECT_EQ(LiveFrameCount(), liveWithCopy) << "the old copy is destroyed when a new one is made";
        EXPECT_TRUE(FrameLockIsFree());
    }

    // Larger than the frame: scaled as it is drawn, the copy left for later.
    Canvas large(2400, 1800);
    large.Paint();
    const FitRect fit = ComputeAspectFit(2400, 1800, 1920, 1080);
    EXPECT_EQ(large.At(fit.x + fit.width - 10, fit.y + 10), kQuadrantColours[1]);
    EXPECT_EQ(large.At(fit.x + fit.width - 10, fit.y + fit.height - 10), kQuadrantColours[3]);
    EXPECT_EQ(LiveFrameCount(), liveWithCopy);
}

}  // namespace
