// Unit tests for the pairing screen's layout data: steps, fonts, fixed texts and
// the widening of the shared narrow texts.
#include "display/pairing_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using K = PairingStepKind;
using F = PairingFont;
using S = PairingTextSource;

// The screen at client width 824 (C = 412) and 96 DPI, colours written out.
const PairingStep kLayoutAt824[kPairingStepCount] = {
    {K::Fill, 132, 40, 560, 480, 0xFF1E293B, F::None, false, S::None, nullptr},
    {K::Text, 152, 65, 520, 30, 0xFFFFFFFF, F::Title, true, S::Fixed, kTitleText},
    {K::Text, 152, 98, 520, 25, 0xFF94A3B8, F::Text, true, S::Fixed, kSubtitleText},
    {K::Text, 152, 140, 520, 60, 0xFF3B82F6, F::Code, true, S::PairingCode, nullptr},
    {K::Text, 152, 205, 520, 25, 0xFF94A3B8, F::Text, true, S::Fixed, kCodeCaptionText},
    {K::Fill, 172, 245, 480, 160, 0xFF0F172A, F::None, false, S::None, nullptr},
    {K::Text, 192, 260, 440, 25, 0xFFFFFFFF, F::Mode, false, S::Fixed, kModeHeadingText},
    {K::Text, 192, 295, 440, 22, 0xFF22C55E, F::Text, false, S::Fixed, kUsbModeText},
    {K::Text, 192, 325, 440, 22, 0xFF3B82F6, F::Text, false, S::Fixed, kWifiModeText},
    {K::Text, 192, 355, 440, 44, 0xFF3B82F6, F::Text, false, S::PcAddresses, nullptr},
    {K::Text, 152, 440, 520, 30, 0xFF22C55E, F::Text, true, S::StatusText, nullptr},
};

// The same screen at 144 DPI (1.5x) in a client of 1248 (C = 624): every
// offset from C, every y and every size times 1.5, halves rounded up.
const PairingStep kLayoutAt1248Dpi144[kPairingStepCount] = {
    {K::Fill, 204, 60, 840, 720, 0xFF1E293B, F::None, false, S::None, nullptr},
    {K::Text, 234, 98, 780, 45, 0xFFFFFFFF, F::Title, true, S::Fixed, kTitleText},  // 97.5
    {K::Text, 234, 147, 780, 38, 0xFF94A3B8, F::Text, true, S::Fixed, kSubtitleText},  // 37.5
    {K::Text, 234, 210, 780, 90, 0xFF3B82F6, F::Code, true, S::PairingCode, nullptr},
    {K::Text, 234, 308, 780, 38, 0xFF94A3B8, F::Text, true, S::Fixed, kCodeCaptionText},
    {K::Fill, 264, 368, 720, 240, 0xFF0F172A, F::None, false, S::None, nullptr},
    {K::Text, 294, 390, 660, 38, 0xFFFFFFFF, F::Mode, false, S::Fixed, kModeHeadingText},
    {K::Text, 294, 443, 660, 33, 0xFF22C55E, F::Text, false, S::Fixed, kUsbModeText},
    {K::Text, 294, 488, 660, 33, 0xFF3B82F6, F::Text, false, S::Fixed, kWifiModeText},
    {K::Text, 294, 533, 660, 66, 0xFF3B82F6, F::Text, false, S::PcAddresses, nullptr},
    {K::Text, 234, 660, 780, 45, 0xFF22C55E, F::Text, true, S::StatusText, nullptr},
};

void ExpectStep(const PairingStep& actual, const PairingStep& expected, int dx)
{
    EXPECT_EQ(actual.kind, expected.kind);
    EXPECT_EQ(actual.x, expected.x + dx);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    EXPECT_EQ(actual.argb, expected.argb);
    EXPECT_EQ(actual.font, expected.font);
    EXPECT_EQ(actual.centred, expected.centred);
    EXPECT_EQ(actual.source, expected.source);
    EXPECT_EQ(actual.text, expected.text);
}

std::vector<uint16_t> Units(std::u16string_view s)
{
    return std::vector<uint16_t>(s.begin(), s.end());
}

} // namespace

TEST(PairingLayout, ScaleForDpiRoundsToTheNearestPixel)
{
    struct Case {
        const char* name;
        int value, dpi, expected;
    };
    const Case cases[] = {
        {"96 DPI keeps every pixel", 840, 96, 840},
        {"96 DPI keeps a negative offset", -280, 96, -280},
        {"125 %", 840, 120, 1050},
        {"150 %", 600, 144, 900},
        {"200 %", 840, 192, 1680},
        {"175 %", 22, 168, 39},          // 38.5: half rounds up
        {"125 % of an odd size", 25, 120, 31},  // 31.25
        {"negative offsets mirror positive ones", -25, 144, -38},  // -37.5
        {"zero", 0, 192, 0},
        {"a DPI of 0 (no answer) counts as 96", 840, 0, 840},
        {"a negative DPI counts as 96", 840, -144, 840},
        {"an absurd DPI is capped at 64x, no overflow", 33554431, 2147483647, 2147483584},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScaleForDpi(c.value, c.dpi), c.expected);
    }
}

TEST(PairingLayout, StepsFollowTheCentreOnly)
{
    struct Case {
        const char* name;
        int clientWidth;
        int dx;  // shift from the layout at 824
    };
    const Case cases[] = {
        {"width 824, C 412", 824, 0},
        {"odd width 825 truncates to the same C", 825, 0},
        {"width 500: panel starts at -30, nothing moves or shrinks", 500, -162},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto steps = PairingScreenLayout(c.clientWidth);
        for (int i = 0; i < kPairingStepCount; ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            ExpectStep(steps[i], kLayoutAt824[i], c.dx);
        }
    }
    EXPECT_EQ(PairingScreenLayout(500)[0].x, -30);
}

TEST(PairingLayout, ScaledForDpiAndMovedDown)
{
    // 20 px down, as full screen moves it: every y follows.
    const auto steps = PairingScreenLayout(1248, 144, 20);
    for (int i = 0; i < kPairingStepCount; ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        PairingStep expected = kLayoutAt1248Dpi144[i];
        expected.y += 20;
        ExpectStep(steps[i], expected, 0);
    }
    // At twice the DPI the box still holds the address line, two text lines high.
    const auto twice = PairingScreenLayout(1664, 192);
    EXPECT_LE(twice[9].y + twice[9].height, twice[5].y + twice[5].height);
    EXPECT_EQ(twice[0].width, 1120);
    EXPECT_EQ(twice[0].x, 832 - 560);
}

TEST(PairingLayout, ScreenTop)
{
    struct Case {
        const char* name;
        int clientHeight, dpi;
        bool centred;
        int expected;
    };
    const Case cases[] = {
        {"a window hangs from the top", 1024, 96, false, 0},
        {"full screen centres the panel", 1024, 96, true, 232},        // panel at 272..752
        {"full screen at 1.5x", 1080, 144, true, 120},                 // (1080 - 720) / 2 - 60
        {"odd margin truncates", 1025, 96, true, 232},
        {"panel exactly fits below its top margin", 560, 96, true, 0},
        {"too short: stays at the top, cut off below", 400, 96, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PairingScreenTop(c.clientHeight, c.dpi, c.centred), c.expected);
    }
}

TEST(PairingLayout, FontSpecs)
{
    struct Case {
        PairingFont font;
        int dpi;
        float sizePx;
        bool bold;
    };
    const Case cases[] = {
        {F::Title, 96, 22.0f, true},
        {F::Code, 96, 44.0f, true},
        {F::Text, 96, 14.0f, false},
        {F::Mode, 96, 14.0f, true},
        {F::None, 96, 0.0f, false},
        {F::Title, 144, 33.0f, true},
        {F::Code, 144, 66.0f, true},
        {F::Text, 144, 21.0f, false},
        {F::Text, 120, 18.0f, false},  // 17.5: whole pixels, rounded
        {F::Mode, 192, 28.0f, true},
        {F::None, 192, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.font)) + " at " + std::to_string(c.dpi));
        const PairingFontSpec spec = PairingFontSpecOf(c.font, c.dpi);
        EXPECT_EQ(spec.sizePx, c.sizePx);
        EXPECT_EQ(spec.bold, c.bold);
    }
}

TEST(PairingLayout, FixedTextsUnitForUnit)
{
    // Written as code units so the bullet and the runs of blanks are explicit.
    struct Case {
        const char* name;
        std::u16string_view actual;
        std::vector<uint16_t> expected;
    };
    const Case cases[] = {
        {"font family", kPairingFontFamily,
         {0x53, 0x65, 0x67, 0x6F, 0x65, 0x20, 0x55, 0x49}},  // Segoe UI
        {"title", kTitleText,
         {0x4F, 0x72, 0x76, 0x65, 0x73, 0x73, 0x61, 0x20,     // "Orvessa "
          0x52, 0x65, 0x63, 0x65, 0x69, 0x76, 0x65, 0x72}},   // "Receiver"
        {"subtitle", kSubtitleText,
         {0x50, 0x61, 0x69, 0x72, 0x20,                       // "Pair "
          0x79, 0x6F, 0x75, 0x72, 0x20,                       // "your "
          0x70, 0x68, 0x6F, 0x6E, 0x65, 0x20, 0x2F, 0x20,     // "phone / "
          0x69, 0x50, 0x61, 0x64, 0x2C, 0x20,                 // "iPad, "
          0x74, 0x68, 0x65, 0x6E, 0x20,                       // "then "
          0x73, 0x74, 0x72, 0x65, 0x61, 0x6D, 0x20,           // "stream "
          0x73, 0x63, 0x72, 0x65, 0x65, 0x6E, 0x20,           // "screen "
          0x64, 0x69, 0x72, 0x65, 0x63, 0x74, 0x6C, 0x79}},   // "directly"
        {"code caption", kCodeCaptionText,
         {0x36, 0x2D, 0x64, 0x69, 0x67, 0x69, 0x74, 0x20,     // "6-digit "
          0x70, 0x61, 0x69, 0x72, 0x69, 0x6E, 0x67, 0x20,     // "pairing "
          0x63, 0x6F, 0x64, 0x65}},                           // "code"
        {"mode heading", kModeHeadingText,
         {0x57, 0x69, 0x72, 0x65, 0x64, 0x20,                 // "Wired "
          0x55, 0x53, 0x42, 0x20, 0x26, 0x20,                 // "USB & "
          0x57, 0x69, 0x72, 0x65, 0x6C, 0x65, 0x73, 0x73, 0x20,  // "Wireless "
          0x57, 0x69, 0x2D, 0x46, 0x69, 0x20,                 // "Wi-Fi "
          0x52, 0x65, 0x63, 0x65, 0x69, 0x76, 0x65, 0x72, 0x20,  // "Receiver "
          0x4D, 0x6F, 0x64, 0x65, 0x73}},                     // "Modes"
        {"USB line", kUsbModeText,
         {0x2022, 0x20,                                       // bullet, blank
          0x57, 0x69, 0x72, 0x65, 0x64, 0x20,                 // "Wired "
          0x55, 0x53, 0x42, 0x20,                             // "USB "
          0x4D, 0x6F, 0x64, 0x65, 0x3A, 0x20, 0x20,           // "Mode:" and two blanks
          0x31, 0x32, 0x37, 0x2E, 0x30, 0x2E, 0x30, 0x2E, 0x31,  // "127.0.0.1"
          0x3A, 0x39, 0x35, 0x39, 0x35}},                     // ":9595"
        {"Wi-Fi line", kWifiModeText,
         {0x2022, 0x20,                                       // bullet, blank
          0x57, 0x69, 0x72, 0x65, 0x6C, 0x65, 0x73, 0x73, 0x20,  // "Wireless "
          0x57, 0x69, 0x2D, 0x46, 0x69, 0x3A, 0x20, 0x20, 0x20,  // "Wi-Fi:" and three blanks
          0x43, 0x6F, 0x6E, 0x6E, 0x65, 0x63, 0x74, 0x20,     // "Connect "
          0x76, 0x69, 0x61, 0x20,                             // "via "
          0x50, 0x43, 0x20,                                   // "PC "
          0x4C, 0x41, 0x4E, 0x20,                             // "LAN "
          0x49, 0x50, 0x3A, 0x39, 0x35, 0x39, 0x35}},         // "IP:9595"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Units(c.actual), c.expected);
    }
}

TEST(PairingLayout, BackgroundColour)
{
    EXPECT_EQ(kBackgroundArgb, 0xFF0F172Au);
}

TEST(PairingLayout, WidenBytesKeepsEachByteValue)
{
    struct Case {
        const char* name;
        std::string_view narrow;
        std::vector<uint16_t> expected;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"pairing code", "132767", {0x31, 0x33, 0x32, 0x37, 0x36, 0x37}},
        {"bytes above 0x7F are not sign-extended", "\xE9\x80\xFF", {0x00E9, 0x0080, 0x00FF}},
        {"embedded NUL kept: same length", std::string_view("a\0b", 3), {0x61, 0x00, 0x62}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Units(WidenBytes(c.narrow)), c.expected);
    }
}
