// One paint of the client area, drawn off-screen and read back pixel by pixel:
// the pairing screen's panels and texts, and the frame view's fitted frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/shared_state.h"
#include "display/frame_fit.h"
#include "display/paint.h"
#include "display/pairing_layout.h"
#include "platform/gdiplus_boundary.h"
#include "win_support.h"

using namespace wintest;

namespace {


// Calls ResetSharedState before and after each test, so a frame or status text set by one test is
// not seen by the next.
class PaintTest : public ::testing::Test {
protected:
    void SetUp() override { ResetSharedState(); }
    void TearDown() override { ResetSharedState(); }

    // Hands a quadrant frame over the way the receiver does.
    static void ShowQuadrantFrame(int width, int height)
    {
        // The image goes through a BMP encoding and DecodeFrame, so the bitmap handed over is one
        // the decoder produced.
        auto image = QuadrantImage(width, height);
        Gdiplus::Bitmap* frame = DecodeFrame(Encode(*image, L"image/bmp"));
        ASSERT_NE(frame, nullptr);
        // The null check uses ASSERT in a void helper, so a failure returns from this helper only;
        // the calling test carries on.
        HandOverFrame(frame);
    }
};

// Ink pixels found in a rectangle: how many, the leftmost and rightmost x among them, and the one
// furthest in colour from the ground.
struct Ink {
    int count = 0;
    int minX = 0, maxX = 0;
    Rgb strongest = 0;  // the pixel furthest from the ground colour
};

// Pixels of a rectangle that differ clearly from the colour it was filled with.
Ink FindInk(const Canvas& canvas, int x, int y, int w, int h, Rgb ground)
{
    // A pixel is ink when its channel distance from ground is at least 48. minX and maxX start
    // from the first ink pixel and only widen, so they stay 0 when count is 0. Only a strictly
    // larger distance replaces strongest, so ties keep the first pixel met.
    Ink ink;
    int strongestDistance = 0;
    for (int py = y; py < y + h; ++py) {
        for (int px = x; px < x + w; ++px) {
            const Rgb c = canvas.At(px, py);
            const int d = ChannelDistance(c, ground);
            if (d < 48) {
                continue;
            }
            ink.minX = ink.count == 0 ? px : std::min(ink.minX, px);
            ink.maxX = ink.count == 0 ? px : std::max(ink.maxX, px);
            ++ink.count;
            if (d > strongestDistance) {
                strongestDistance = d;
                ink.strongest = c;
            }
        }
    }
    return ink;
}

// ---------------------------------------------------------------------------
// Pairing screen

TEST_F(PaintTest, PairingScreenPanelAndBoxSitAroundTheCentre)
{
    struct Case {
        const char* name;
        int width, height;
    };
    const Case cases[] = {
        {"default client area", 832, 573},
        {"wider: re-centred", 1200, 573},
        {"odd width truncates the centre", 825, 573},
        {"narrower than the panel: cut off left", 500, 573},
        {"shorter than the panel: cut off below", 832, 300},
    };
    // Each sample sits one pixel either side of an edge, relative to C.
    struct Sample {
        const char* where;
        int dx, y;
        Rgb colour;
    };
    // Together the samples pin the panel to columns C - 280 to C + 279 and rows 40 to 519. They
    // pin the box to columns C - 240 to C + 239 and rows 245 to 404.
    const Sample samples[] = {
        {"left of the panel", -281, 45, kBackground},
        {"panel's left column", -280, 45, kPanel},
        {"panel's right column", 279, 45, kPanel},
        {"right of the panel", 280, 45, kBackground},
        {"above the panel", 0, 39, kBackground},
        {"panel's top row", 0, 40, kPanel},
        {"panel's bottom row", -270, 519, kPanel},
        {"below the panel", -270, 520, kBackground},
        {"panel left of the box", -241, 300, kPanel},
        {"box's left column", -240, 300, kBox},
        {"box's right column", 239, 300, kBox},
        {"panel right of the box", 240, 300, kPanel},
        {"panel above the box", -230, 244, kPanel},
        {"box's top row", -230, 245, kBox},
        {"box's bottom row", 230, 404, kBox},
        {"panel below the box", 230, 405, kPanel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(c.width, c.height);
        canvas.Paint();
        // Integer division, so a width of 825 gives a centre of 412.
        const int centre = c.width / 2;
        for (const Sample& s : samples) {
            const int x = centre + s.dx;
            // Samples off the canvas are skipped. With width 500 the centre is 250, so "left of
            // the panel" at -31 falls off. With height 300, every sample at row 300 or below falls
            // off.
            if (x < 0 || x >= c.width || s.y >= c.height) {
                continue;
            }
            EXPECT_LE(ChannelDistance(canvas.At(x, s.y), s.colour), kFillTolerance)
                << s.where << " at (" << x << ", " << s.y << "): " << std::hex << canvas.At(x, s.y);
        }
        // With a centre under 280 the panel's left edge lies off the canvas, so column 0 must
        // still be panel-coloured: the panel is cut off, not moved.
        if (centre < 280) {
            EXPECT_LE(ChannelDistance(canvas.At(0, 45), kPanel), kFillTolerance) << "the panel reaches the left edge";
        }
    }
}

TEST_F(PaintTest, PairingScreenTextsStandInTheirColumnsAndColours)
{
    struct Case {
        const char* name;
        int dx, y, width, height;  // the text's layout rectangle, x relative to C
        uint32_t argb;
        bool centred;
        Rgb ground;
    };
    const Case cases[] = {
        {"title", -260, 65, 520, 30, kWhiteArgb, true, kPanel},
        {"pairing code", -260, 140, 520, 60, kBlueArgb, true, kPanel},
        {"USB mode line", -220, 295, 440, 22, kGreenArgb, false, kBox},
        {"Wi-Fi mode line", -220, 325, 440, 22, kBlueArgb, false, kBox},
        {"status line", -260, 440, 520, 30, kGreenArgb, true, kPanel},
    };
    const int width = 832;
    const int centre = width / 2;
    Canvas canvas(width, 573);
    canvas.Paint();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each text is looked for only inside its own layout rectangle and against the colour
        // under it, panel or box.
        const Ink ink = FindInk(canvas, centre + c.dx, c.y, c.width, c.height, c.ground);
        ASSERT_GT(ink.count, 0) << "nothing drawn; is \"Segoe UI\" mapped to an installed family in this prefix?";
        // Grey anti-aliasing: the fully covered pixels carry the brush colour itself.
        EXPECT_LE(ChannelDistance(ink.strongest, RgbOfArgb(c.argb)), 24) << std::hex << ink.strongest;
        // For a centred text, the midpoint of its leftmost and rightmost ink must lie within 4
        // pixels of the canvas centre.
        if (c.centred) {
            EXPECT_NEAR((ink.minX + ink.maxX) / 2.0, centre, 4.0) << "ink from " << ink.minX << " to " << ink.maxX;
        } else {
            // Left-aligned, with GDI+'s few pixels of padding.
            EXPECT_GE(ink.minX, centre + c.dx);
            EXPECT_LE(ink.minX, centre + c.dx + 10);
        }
    }
}

TEST_F(PaintTest, StatusLineShowsTheCurrentStatusTextAtTheNextPaint)
{
    Canvas canvas(832, 573);
    // The status line's rectangle on an 832-wide canvas, whose centre is 416.
    const auto statusInk = [&] { return FindInk(canvas, 416 - 260, 440, 520, 30, kPanel); };

    ReplaceStatusText("");
    canvas.Paint();
    EXPECT_EQ(statusInk().count, 0) << "an empty status draws nothing";

    ReplaceStatusText("Wi-Fi");
    canvas.Paint();
    const Ink shortText = statusInk();
    ReplaceStatusText("Paired & Ready! Device: Wired USB connection");
    canvas.Paint();
    const Ink longText = statusInk();
    EXPECT_GT(shortText.count, 0);
    // Comparing ink widths rather than exact pixels shows the new text was drawn without depending
    // on font metrics.
    EXPECT_GT(longText.maxX - longText.minX, shortText.maxX - shortText.minX);
}

// ---------------------------------------------------------------------------
// Frame view

TEST_F(PaintTest, FrameIsDrawnWhereTheFitPutsItOnTheBackground)
{
    struct Case {
        const char* name;
        int clientW, clientH, frameW, frameH;
    };
    const Case cases[] = {
        {"wide frame, bands above and below", 832, 573, 1920, 1080},
        {"tall frame, bands left and right", 832, 573, 600, 1200},
        {"small frame enlarged", 832, 573, 40, 30},
        {"same shape as the client, no bands", 800, 600, 400, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSharedState();
        ShowQuadrantFrame(c.frameW, c.frameH);
        Canvas canvas(c.clientW, c.clientH);
        canvas.Paint();

        // The rectangle the frame is expected in, taken from the same fitting function that paint
        // uses.
        const FitRect r = ComputeAspectFit(c.clientW, c.clientH, c.frameW, c.frameH);
        // Wine blends a scaled image's outermost source pixel with what lies
        // under it: keep that far inside, however much it is enlarged.
        const int in = 3 + (r.width + c.frameW - 1) / c.frameW;
        // in is 3 pixels plus the enlargement rounded up. A 40-wide frame drawn 764 wide would
        // give 3 + 803 / 40 = 23 pixels inside each edge.
        const int left = r.x + in, right = r.x + r.width - 1 - in;
        const int top = r.y + in, bottom = r.y + r.height - 1 - in;
        const struct {
            const char* corner;
            int x, y;
        } corners[4] = {{"top left", left, top}, {"top right", right, top},
                        {"bottom left", left, bottom}, {"bottom right", right, bottom}};
        // corners is in the same order as kQuadrantColours, so q pairs each corner with its
        // quadrant's colour.
        for (int q = 0; q < 4; ++q) {
            const Rgb got = canvas.At(corners[q].x, corners[q].y);
            EXPECT_LE(ChannelDistance(got, kQuadrantColours[q]), 8)
                << corners[q].corner << " at (" << corners[q].x << ", " << corners[q].y << "): " << std::hex << got;
        }

        // One pixel outside each edge that has a margin.
        std::vector<std::pair<int, int>> outside;
        // Each check sits one pixel past the middle of an edge, and only edges with a margin are
        // checked; a fit that fills the client adds none.
        const int midX = r.x + r.width / 2, midY = r.y + r.height / 2;
        if (r.x >= 1) outside.push_back({r.x - 1, midY});
        if (r.x + r.width < c.clientW) outside.push_back({r.x + r.width, midY});
        if (r.y >= 1) outside.push_back({midX, r.y - 1});
        if (r.y + r.height < c.clientH) outside.push_back({midX, r.y + r.height});
        for (const auto& [x, y] : outside) {
            EXPECT_LE(ChannelDistance(canvas.At(x, y), kBackground), kFillTolerance)
                << "margin at (" << x << ", " << y << "): " << std::hex << canvas.At(x, y);
        }
    }
}

TEST_F(PaintTest, FrameWithAFailedLastStatusGivesOnePairingScreen)
{
    // The frame must be drawn on the first paint, before any call on it fails.
    ShowQuadrantFrame(1920, 1080);
    Canvas canvas(832, 573);
    const auto showsPairingScreen = [&] {
        return ChannelDistance(canvas.At(416 - 275, 45), kPanel) <= kFillTolerance;
    };

    canvas.Paint();
    ASSERT_FALSE(showsPairingScreen());

    // Any failing call on the frame leaves its status behind, as a failed size query would.
    Gdiplus::Color ignored;
    // The frame is read under g_frameCs. A pixel at (-1, -1) is out of range, so GetPixel fails
    // and leaves that status stored in the bitmap.
    EnterCriticalSection(&g_frameCs);
    ASSERT_NE(g_currentFrame->GetPixel(-1, -1, &ignored), Gdiplus::Ok);
    LeaveCriticalSection(&g_frameCs);

    canvas.Paint();
    EXPECT_TRUE(showsPairingScreen()) << "a frame that failed is not drawn";
    canvas.Paint();
    EXPECT_FALSE(showsPairingScreen()) << "reading the status reset it, so the frame is back";
    // Both the failed paint and the one after it must release the frame lock.
    EXPECT_TRUE(FrameLockIsFree());
}

// Zero-width and zero-height areas are painted first on the pairing screen, then with a frame
// shown; each paint must finish and free the frame lock.
TEST_F(PaintTest, EmptyClientAreaPaintCompletesAndReleasesTheLock)
{
    const struct {
        int w, h;
    } sizes[] = {{0, 500}, {500, 0}, {0, 0}};
    Canvas canvas(16, 16);
    // The frame handed over on the second pass stays for every size in that pass.
    for (bool streaming : {false, true}) {
        if (streaming) {
            ShowQuadrantFrame(64, 48);
        }
        for (const auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << (streaming ? "frame view " : "pairing screen ") << s.w << "x" << s.h);
            // Draws into the 16x16 canvas's device context but passes the size under test, so the
            // canvas size plays no part.
            PaintClientArea(canvas.Dc(), s.w, s.h);
            EXPECT_TRUE(FrameLockIsFree());
        }
    }
}

}  // namespace
