// The pairing screen as the window's own state shapes it: scaled for the
// window's DPI, centred in full screen, and with the PC's address line.
// Painted off-screen and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/shared_state.h"
#include "display/pairing_layout.h"
#include "display/window.h"
#include "win_support.h"

using namespace wintest;

namespace {


class PairingViewTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    static void Reset()
    {
        ResetSharedState();
        g_windowDpi = kDefaultDpi;
        g_isFullScreen = false;
        g_pcAddressText.clear();
    }
};

// Rows of a rectangle holding pixels clearly off its ground colour.
struct InkRows {
    int first = -1, last = -1;
    int minX = 0;
    int Height() const { return first < 0 ? 0 : last - first + 1; }
};

InkRows FindInkRows(const Canvas& canvas, int x, int y, int w, int h, Rgb ground)
{
    InkRows ink;
    for (int py = y; py < y + h; ++py) {
        for (int px = x; px < x + w; ++px) {
            if (ChannelDistance(canvas.At(px, py), ground) < 48) {
                continue;
            }
            if (ink.first < 0) {
                ink.first = py;
                ink.minX = px;
            }
            ink.last = py;
            ink.minX = std::min(ink.minX, px);
        }
    }
    return ink;
}

}  // namespace

TEST_F(PairingViewTest, PanelAndBoxScaleWithTheDpiAndCentreInFullScreen)
{
    // Edges as (left, right exclusive) from C and (top, bottom exclusive).
    struct Case {
        const char* name;
        int dpi;
        bool fullScreen;
        int width, height;
        int panelHalf, panelTop, panelBottom;
        int boxHalf, boxTop, boxBottom;
    };
    const Case cases[] = {
        {"96 DPI: every pixel as in the window", 96, false, 832, 573, 280, 40, 520, 240, 245, 405},
        {"144 DPI: 1.5x", 144, false, 1250, 862, 420, 60, 780, 360, 368, 608},
        {"192 DPI: 2x", 192, false, 1668, 1146, 560, 80, 1040, 480, 490, 810},
        {"full screen: the panel in the middle", 96, true, 1280, 1024, 280, 272, 752, 240, 477, 637},
        {"full screen at 2x", 192, true, 1920, 1280, 560, 160, 1120, 480, 570, 890},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_windowDpi = c.dpi;
        g_isFullScreen = c.fullScreen;
        Canvas canvas(c.width, c.height);
        canvas.Paint();
        const int centre = c.width / 2;
        const int midPanel = (c.boxBottom + c.panelBottom) / 2;  // between the box and the panel's bottom, left of the status
        const struct {
            const char* where;
            int x, y;
            Rgb colour;
        } samples[] = {
            {"left of the panel", centre - c.panelHalf - 1, midPanel, kBackground},
            {"panel's left column", centre - c.panelHalf, c.panelTop + 2, kPanel},
            {"panel's right column", centre + c.panelHalf - 1, c.panelTop + 2, kPanel},
            {"right of the panel", centre + c.panelHalf, c.panelTop + 2, kBackground},
            {"above the panel", centre, c.panelTop - 1, kBackground},
            {"panel's top row", centre, c.panelTop, kPanel},
            {"panel's bottom row", centre - c.panelHalf + 2, c.panelBottom - 1, kPanel},
            {"below the panel", centre - c.panelHalf + 2, c.panelBottom, kBackground},
            {"panel left of the box", centre - c.boxHalf - 1, c.boxBottom - 2, kPanel},
            {"box's left column", centre - c.boxHalf, c.boxBottom - 2, kBox},
            {"box's right column", centre + c.boxHalf - 1, c.boxBottom - 2, kBox},
            {"panel right of the box", centre + c.boxHalf, c.boxBottom - 2, kPanel},
            {"panel above the box", centre, c.boxTop - 1, kPanel},
            {"box's top row", centre, c.boxTop, kBox},
            {"box's bottom row", centre, c.boxBottom - 1, kBox},
            {"panel below the box", centre, c.boxBottom, kPanel},
        };
        for (const auto& s : samples) {
            EXPECT_LE(ChannelDistance(canvas.At(s.x, s.y), s.colour), kFillTolerance)
                << s.where << " at (" << s.x << ", " << s.y << "): " << std::hex << canvas.At(s.x, s.y);
        }
    }
}

TEST_F(PairingViewTest, TextsGrowWithTheDpi)
{
    // The title and the status line: their ink is as many times taller as the DPI.
    struct Text {
        const char* name;
        int dx, y, width, height;  // at 96 DPI
    };
    const Text texts[] = {{"title", -260, 65, 520, 30}, {"status line", -260, 440, 520, 30}};
    for (const Text& t : texts) {
        SCOPED_TRACE(t.name);
        int heightAt96 = 0;
        for (int dpi : {96, 144, 192}) {
            SCOPED_TRACE(dpi);
            g_windowDpi = dpi;
            const int width = ScaleForDpi(832, dpi);
            Canvas canvas(width, ScaleForDpi(573, dpi));
            canvas.Paint();
            const InkRows ink = FindInkRows(canvas, width / 2 + ScaleForDpi(t.dx, dpi), ScaleForDpi(t.y, dpi),
                                            ScaleForDpi(t.width, dpi), ScaleForDpi(t.height, dpi), kPanel);
            ASSERT_GT(ink.Height(), 0) << "nothing drawn; is \"Segoe UI\" mapped in this prefix?";
            if (dpi == 96) {
                heightAt96 = ink.Height();
                continue;
            }
            const double ratio = static_cast<double>(ink.Height()) / heightAt96;
            EXPECT_NEAR(ratio, dpi / 96.0, 0.2) << ink.Height() << " rows against " << heightAt96 << " at 96 DPI";
        }
    }
}

TEST_F(PairingViewTest, AddressLineStandsUnderTheWifiLineInsideTheBoxInBlue)
{
    Canvas canvas(832, 573);
    const int c = 416;
    // From the Wi-Fi line's bottom to the box's: only the address line may draw there.
    const auto addressInk = [&] { return FindInkRows(canvas, c - 240, 347, 480, 405 - 347, kBox); };

    g_pcAddressText.clear();
    canvas.Paint();
    EXPECT_EQ(addressInk().Height(), 0) << "no text, no ink";

    g_pcAddressText = "This PC: 192.168.1.23:9595";
    canvas.Paint();
    const InkRows one = addressInk();
    EXPECT_GE(one.first, 355);
    EXPECT_LE(one.last, 355 + 22);
    // Left-aligned in the mode lines' column, with GDI+'s few pixels of padding.
    EXPECT_GE(one.minX, c - 220);
    EXPECT_LE(one.minX, c - 220 + 10);
    // In the Wi-Fi line's blue: grey anti-aliasing leaves fully covered pixels at the brush colour.
    Rgb strongest = kBox;
    for (int y = one.first; y <= one.last; ++y) {
        for (int x = c - 220; x < c + 220; ++x) {
            if (ChannelDistance(canvas.At(x, y), kBox) > ChannelDistance(strongest, kBox)) {
                strongest = canvas.At(x, y);
            }
        }
    }
    EXPECT_LE(ChannelDistance(strongest, RgbOfArgb(kBlueArgb)), 24) << std::hex << strongest;

    // Three addresses wrap onto a second line, still inside the box.
    g_pcAddressText = "This PC: 192.168.100.200:9595, 172.16.254.253:9595, 10.100.200.250:9595";
    canvas.Paint();
    const InkRows three = addressInk();
    EXPECT_GT(three.last, one.last + 10) << "a second line";
    EXPECT_LT(three.last, 405);
}
