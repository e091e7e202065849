// Draws the pairing screen from its layout list. Every GDI+ object is made for
// this one paint, before its first use, and released in reverse order on return.
#include <string>

#include "app/shared_state.h"
#include "display/paint.h"
#include "display/pairing_layout.h"
#include "display/window.h"

namespace {

// The objects of one pairing-screen paint that a step may name.
struct PaintKit {
    // Each pointer aims at a local of DrawPairingScreen, so it is valid only during that call; a
    // member left null means a step that names it gets no font, brush or format.
    const Gdiplus::Font* title = nullptr;
    const Gdiplus::Font* code = nullptr;
    const Gdiplus::Font* text = nullptr;
    const Gdiplus::Font* mode = nullptr;
    const Gdiplus::Brush* white = nullptr;
    const Gdiplus::Brush* blue = nullptr;
    const Gdiplus::Brush* slate = nullptr;
    const Gdiplus::Brush* green = nullptr;
    const Gdiplus::StringFormat* centred = nullptr;
};

// PairingFont::None, the font of the fill steps, falls to the default and gives null.
const Gdiplus::Font* FontFor(const PaintKit& kit, PairingFont font)
{
    switch (font) {
    case PairingFont::Title: return kit.title;
    case PairingFont::Code: return kit.code;
    case PairingFont::Text: return kit.text;
    case PairingFont::Mode: return kit.mode;
    default: return nullptr;
    }
}

// Matched by exact ARGB value; the layout's text steps use only these four colours, so each of
// them finds a brush.
const Gdiplus::Brush* BrushFor(const PaintKit& kit, uint32_t argb)
{
    switch (argb) {
    case kWhiteArgb: return kit.white;
    case kBlueArgb: return kit.blue;
    case kSlateArgb: return kit.slate;
    case kGreenArgb: return kit.green;
    default: return nullptr;
    }
}

// The length -1 makes GDI+ read up to the terminating null; without the centred format the text
// starts at the rectangle's left edge.
void DrawTextStep(Gdiplus::Graphics& graphics, const PaintKit& kit, const PairingStep& step, const char16_t* text)
{
    // This equality is what makes the reinterpret_cast of a char16_t pointer to WCHAR below valid.
    static_assert(sizeof(WCHAR) == sizeof(char16_t), "WCHAR is one UTF-16 unit");
    const Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(step.x), static_cast<Gdiplus::REAL>(step.y),
                                static_cast<Gdiplus::REAL>(step.width), static_cast<Gdiplus::REAL>(step.height));
    graphics.DrawString(reinterpret_cast<const WCHAR*>(text), -1, FontFor(kit, step.font), layout,
                        step.centred ? kit.centred : nullptr, BrushFor(kit, step.argb));
}

void FillStep(Gdiplus::Graphics& graphics, const PairingStep& step, const Gdiplus::Brush& brush)
{
    graphics.FillRectangle(&brush, step.x, step.y, step.width, step.height);
}

// UnitPixel makes the size pixels, not points, so the DPI scaling in PairingFontSpecOf is the only
// one; at 144 DPI the Title's 22 becomes 3168 / 96 = 33 px.
Gdiplus::Font MakeFont(const Gdiplus::FontFamily& family, PairingFont which)
{
    const PairingFontSpec spec = PairingFontSpecOf(which, g_windowDpi);
    return Gdiplus::Font(&family, spec.sizePx, spec.bold ? Gdiplus::FontStyleBold : Gdiplus::FontStyleRegular,
                         Gdiplus::UnitPixel);
}

}  // namespace

// Steps are drawn in the layout's index order, each later one over the earlier: the panel first,
// the box (5) before the four texts inside it (6 to 9).
void DrawPairingScreen(Gdiplus::Graphics& graphics, int clientWidth, int clientHeight)
{
    const int top = PairingScreenTop(clientHeight, g_windowDpi, g_isFullScreen);
    const auto steps = PairingScreenLayout(clientWidth, g_windowDpi, top);
    PaintKit kit;

    // Made before the fonts, so the panel is filled even when the font family cannot be had.
    Gdiplus::SolidBrush panelBrush{Gdiplus::Color(steps[0].argb)};
    FillStep(graphics, steps[0], panelBrush);

    // "Segoe UI" is looked up among the installed fonts; when it is missing
    // the texts are simply not drawn.
    Gdiplus::FontFamily family(reinterpret_cast<const WCHAR*>(kPairingFontFamily), nullptr);
    Gdiplus::Font titleFont = MakeFont(family, PairingFont::Title);
    Gdiplus::Font codeFont = MakeFont(family, PairingFont::Code);
    Gdiplus::Font textFont = MakeFont(family, PairingFont::Text);
    Gdiplus::SolidBrush whiteBrush{Gdiplus::Color(kWhiteArgb)};
    Gdiplus::SolidBrush blueBrush{Gdiplus::Color(kBlueArgb)};
    Gdiplus::SolidBrush slateBrush{Gdiplus::Color(kSlateArgb)};
    Gdiplus::SolidBrush greenBrush{Gdiplus::Color(kGreenArgb)};
    // Only the horizontal alignment is set; vertically the text stays at the top of its rectangle.
    Gdiplus::StringFormat centred(0, LANG_NEUTRAL);
    centred.SetAlignment(Gdiplus::StringAlignmentCenter);
    kit.title = &titleFont;
    kit.code = &codeFont;
    kit.text = &textFont;
    kit.white = &whiteBrush;
    kit.blue = &blueBrush;
    kit.slate = &slateBrush;
    kit.green = &greenBrush;
    kit.centred = &centred;

    DrawTextStep(graphics, kit, steps[1], steps[1].text);
    DrawTextStep(graphics, kit, steps[2], steps[2].text);

    // One UTF-16 unit per byte: ASCII digits come out unchanged.
    const std::u16string code = WidenBytes(g_pairingCode);
    DrawTextStep(graphics, kit, steps[3], code.c_str());
    DrawTextStep(graphics, kit, steps[4], steps[4].text);

    // The box is filled after the code texts and before the mode lines, which it must lie under.
    Gdiplus::SolidBrush boxBrush{Gdiplus::Color(steps[5].argb)};
    FillStep(graphics, steps[5], boxBrush);

    // kit.mode stays null until here; only steps 6 on, drawn after this, use the Mode font.
    Gdiplus::Font modeFont = MakeFont(family, PairingFont::Mode);
    kit.mode = &modeFont;
    DrawTextStep(graphics, kit, steps[6], steps[6].text);
    DrawTextStep(graphics, kit, steps[7], steps[7].text);
    DrawTextStep(graphics, kit, steps[8], steps[8].text);

    // The UI thread's own text, and the paint runs on that thread: no lock needed.
    const std::u16string addresses = WidenBytes(g_pcAddressText);
    DrawTextStep(graphics, kit, steps[9], addresses.c_str());

    // The last step; its rectangle sits below the box, near the panel's bottom.
    const std::u16string status = WidenBytes(g_statusText);
    DrawTextStep(graphics, kit, steps[10], status.c_str());
}
