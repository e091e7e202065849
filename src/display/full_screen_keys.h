// Which keys and clicks switch the window to full screen and back. Pure: the
// window procedure passes the virtual-key code and the modifier it saw.
#pragma once

enum class FullScreenAction { None, Toggle, Leave };

// Virtual-key codes (the platform's VK_ values).
inline constexpr unsigned kKeyReturn = 0x0D;
inline constexpr unsigned kKeyEscape = 0x1B;
inline constexpr unsigned kKeyF11 = 0x7A;

// F11 and Alt+Enter toggle; Esc leaves full screen and does nothing in a
// window. A key held down repeats its message: only the first press counts.
FullScreenAction FullScreenActionForKey(unsigned virtualKey, bool altDown, bool repeat, bool fullScreen);
