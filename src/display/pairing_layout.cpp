// The pairing screen as data: its colours, fonts, fixed texts and the eleven
// drawing steps for a given client size and DPI.
#include "display/pairing_layout.h"

namespace {

// The main panel's top and height in the 96-DPI layout.
constexpr int kPanelTop = 40;
constexpr int kPanelHeight = 480;

// DPIs above this are no display's; it keeps every product below in range.
constexpr int kMaxDpi = 96 * 64;

int ClampDpi(int dpi)
{
    return dpi < 1 ? kDefaultDpi : (dpi > kMaxDpi ? kMaxDpi : dpi);
}

}  // namespace

int ScaleForDpi(int value, int dpi)
{
    const long long product = static_cast<long long>(value) * ClampDpi(dpi);
    const long long half = kDefaultDpi / 2;
    return static_cast<int>(product >= 0 ? (product + half) / kDefaultDpi : -((-product + half) / kDefaultDpi));
}

PairingFontSpec PairingFontSpecOf(PairingFont f, int dpi)
{
    auto at = [dpi](int px) { return static_cast<float>(ScaleForDpi(px, dpi)); };
    switch (f) {
    case PairingFont::Title: return {at(22), true};
    case PairingFont::Code: return {at(44), true};
    case PairingFont::Text: return {at(14), false};
    case PairingFont::Mode: return {at(14), true};
    case PairingFont::None: break;
    }
    return {0.0f, false};
}

std::array<PairingStep, kPairingStepCount> PairingScreenLayout(int clientWidth, int dpi, int top)
{
    // Division, not a shift: C of a width like 825 is 412. Cannot overflow below:
    // |C| is at most half the int range, and the scaled offsets are small.
    const int c = clientWidth / 2;

    using K = PairingStepKind;
    using F = PairingFont;
    using S = PairingTextSource;
    // One step in the 96-DPI layout's numbers, dx from C and y from the top.
    auto step = [&](K kind, int dx, int y, int width, int height, uint32_t argb, F font, bool centred,
                    S source, const char16_t* text) {
        return PairingStep{kind, c + ScaleForDpi(dx, dpi), top + ScaleForDpi(y, dpi), ScaleForDpi(width, dpi),
                           ScaleForDpi(height, dpi), argb, font, centred, source, text};
    };
    return {{
        step(K::Fill, -280, kPanelTop, 560, kPanelHeight, kPanelArgb, F::None, false, S::None, nullptr),
        step(K::Text, -260, 65, 520, 30, kWhiteArgb, F::Title, true, S::Fixed, kTitleText),
        step(K::Text, -260, 98, 520, 25, kSlateArgb, F::Text, true, S::Fixed, kSubtitleText),
        step(K::Text, -260, 140, 520, 60, kBlueArgb, F::Code, true, S::PairingCode, nullptr),
        step(K::Text, -260, 205, 520, 25, kSlateArgb, F::Text, true, S::Fixed, kCodeCaptionText),
        step(K::Fill, -240, 245, 480, 160, kBoxArgb, F::None, false, S::None, nullptr),
        step(K::Text, -220, 260, 440, 25, kWhiteArgb, F::Mode, false, S::Fixed, kModeHeadingText),
        step(K::Text, -220, 295, 440, 22, kGreenArgb, F::Text, false, S::Fixed, kUsbModeText),
        step(K::Text, -220, 325, 440, 22, kBlueArgb, F::Text, false, S::Fixed, kWifiModeText),
        // The PC's own addresses, under the Wi-Fi line they go with. Two lines
        // high: three addresses wrap, and the box still holds them.
        step(K::Text, -220, 355, 440, 44, kBlueArgb, F::Text, false, S::PcAddresses, nullptr),
        step(K::Text, -260, 440, 520, 30, kGreenArgb, F::Text, true, S::StatusText, nullptr),
    }};
}

int PairingScreenTop(int clientHeight, int dpi, bool centred)
{
    if (!centred) {
        return 0;
    }
    const int panelTop = (clientHeight - ScaleForDpi(kPanelHeight, dpi)) / 2;
    const int top = panelTop - ScaleForDpi(kPanelTop, dpi);
    return top > 0 ? top : 0;
}

std::u16string WidenBytes(std::string_view narrow)
{
    std::u16string wide;
    wide.reserve(narrow.size());
    for (char byte : narrow) {
        // Through unsigned char: a plain char is signed on x86, and 0xE9 must stay U+00E9.
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
    }
    return wide;
}
