// The pairing screen as data: its colours, fonts, fixed texts and the ten drawing
// steps for a given client width.
#include "display/pairing_layout.h"

PairingFontSpec PairingFontSpecOf(PairingFont f)
{
    switch (f) {
    case PairingFont::Title: return {22.0f, true};
    case PairingFont::Code: return {44.0f, true};
    case PairingFont::Text: return {14.0f, false};
    case PairingFont::Mode: return {14.0f, true};
    case PairingFont::None: break;
    }
    return {0.0f, false};
}

std::array<PairingStep, 10> PairingScreenLayout(int clientWidth)
{
    // Division, not a shift: C of a width like 825 is 412. Cannot overflow below:
    // |C| is at most half the int range.
    const int c = clientWidth / 2;

    using K = PairingStepKind;
    using F = PairingFont;
    using S = PairingTextSource;
    return {{
        {K::Fill, c - 280, 40, 560, 480, kPanelArgb, F::None, false, S::None, nullptr},
        {K::Text, c - 260, 65, 520, 30, kWhiteArgb, F::Title, true, S::Fixed, kTitleText},
        {K::Text, c - 260, 98, 520, 25, kSlateArgb, F::Text, true, S::Fixed, kSubtitleText},
        {K::Text, c - 260, 140, 520, 60, kBlueArgb, F::Code, true, S::PairingCode, nullptr},
        {K::Text, c - 260, 205, 520, 25, kSlateArgb, F::Text, true, S::Fixed, kCodeCaptionText},
        {K::Fill, c - 240, 245, 480, 160, kBoxArgb, F::None, false, S::None, nullptr},
        {K::Text, c - 220, 260, 440, 25, kWhiteArgb, F::Mode, false, S::Fixed, kModeHeadingText},
        {K::Text, c - 220, 295, 440, 22, kGreenArgb, F::Text, false, S::Fixed, kUsbModeText},
        {K::Text, c - 220, 325, 440, 22, kBlueArgb, F::Text, false, S::Fixed, kWifiModeText},
        {K::Text, c - 260, 440, 520, 30, kGreenArgb, F::Text, true, S::StatusText, nullptr},
    }};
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
