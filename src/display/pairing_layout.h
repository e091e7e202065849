// The pairing screen as data: its colours, fonts, fixed texts and the eleven
// drawing steps for a given client size and DPI. Pure; the drawing itself is
// the platform side's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Opaque ARGB, alpha in the top byte.
inline constexpr uint32_t kBackgroundArgb = 0xFF0F172A;
inline constexpr uint32_t kPanelArgb = 0xFF1E293B;
inline constexpr uint32_t kBoxArgb = 0xFF0F172A;
inline constexpr uint32_t kWhiteArgb = 0xFFFFFFFF;
inline constexpr uint32_t kBlueArgb = 0xFF3B82F6;
inline constexpr uint32_t kSlateArgb = 0xFF94A3B8;
inline constexpr uint32_t kGreenArgb = 0xFF22C55E;

// Asked for by name; no other family is tried when it is missing.
inline constexpr char16_t kPairingFontFamily[] = u"Segoe UI";

inline constexpr char16_t kTitleText[] = u"Orvessa Receiver";
inline constexpr char16_t kSubtitleText[] = u"Pair your phone / iPad, then stream screen directly";
inline constexpr char16_t kCodeCaptionText[] = u"6-digit pairing code";
inline constexpr char16_t kModeHeadingText[] = u"Wired USB & Wireless Wi-Fi Receiver Modes";
// Two blanks after "Mode:", three after "Wi-Fi:".
inline constexpr char16_t kUsbModeText[] = u"\u2022 Wired USB Mode:  127.0.0.1:9595";
inline constexpr char16_t kWifiModeText[] = u"\u2022 Wireless Wi-Fi:   Connect via PC LAN IP:9595";

enum class PairingStepKind { Fill, Text };

// Title 22 px bold, Code 44 px bold, Text 14 px regular, Mode 14 px bold.
enum class PairingFont { None, Title, Code, Text, Mode };

// Fixed texts point at the constants above; the two shared texts are read (and
// widened) under the frame lock at paint time; the PC's address line is the UI
// thread's own.
enum class PairingTextSource { None, Fixed, PairingCode, StatusText, PcAddresses };

struct PairingStep {
    PairingStepKind kind;
    int x, y, width, height;   // integer rect for fills; texts use the same values converted to float
    uint32_t argb;
    PairingFont font;          // None for fills
    bool centred;              // texts: centred format, else no format (left-aligned)
    PairingTextSource source;  // None for fills
    const char16_t* text;      // for Fixed: a null-terminated constant; otherwise null
};

struct PairingFontSpec {
    float sizePx;
    bool bold;
};

inline constexpr int kDefaultDpi = 96;

// A length of the 96-DPI layout at the window's DPI: value * dpi / 96, rounded
// to the nearest pixel (halves away from zero, so an offset left of the centre
// mirrors the one right of it). Exact at 96.
int ScaleForDpi(int value, int dpi);

// PairingFont::None gives size 0, regular. Sizes are pixels at the given DPI,
// rounded to whole pixels.
PairingFontSpec PairingFontSpecOf(PairingFont f, int dpi = kDefaultDpi);

inline constexpr int kPairingStepCount = 11;

// Steps in drawing order, positioned from C = clientWidth / 2 (truncating) and
// `top` pixels down. Every offset and size is scaled for the DPI; nothing is
// clamped: a small client cuts the screen off.
std::array<PairingStep, kPairingStepCount> PairingScreenLayout(int clientWidth, int dpi = kDefaultDpi, int top = 0);

// How far down the screen starts. In a window it hangs from the top (0); full
// screen centres the main panel vertically, and a client too short for the
// panel keeps it at the top, cut off below as in a window.
int PairingScreenTop(int clientHeight, int dpi, bool centred);

// One UTF-16 unit per byte, of the byte's unsigned value; no charset conversion.
std::u16string WidenBytes(std::string_view narrow);
