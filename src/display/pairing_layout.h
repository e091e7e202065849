// The pairing screen as data: its colours, fonts, fixed texts and the ten drawing
// steps for a given client width. Pure; the drawing itself is the platform side's.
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
// widened) under the frame lock at paint time.
enum class PairingTextSource { None, Fixed, PairingCode, StatusText };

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

// PairingFont::None gives size 0, regular.
PairingFontSpec PairingFontSpecOf(PairingFont f);

// Steps in drawing order, positioned from C = clientWidth / 2 (truncating).
// Nothing depends on the height and nothing is clamped: a small client cuts it off.
std::array<PairingStep, 10> PairingScreenLayout(int clientWidth);

// One UTF-16 unit per byte, of the byte's unsigned value; no charset conversion.
std::u16string WidenBytes(std::string_view narrow);
