// Which keys switch the window to full screen and back.
#include "display/full_screen_keys.h"

FullScreenAction FullScreenActionForKey(unsigned virtualKey, bool altDown, bool repeat, bool fullScreen)
{
    // Checked before the key, so a held F11 or Alt+Enter toggles only once instead of flipping the
    // window on every repeat.
    if (repeat) {
        return FullScreenAction::None;
    }
    switch (virtualKey) {
    case kKeyF11:
        return FullScreenAction::Toggle;
    case kKeyReturn:
        return altDown ? FullScreenAction::Toggle : FullScreenAction::None;
    case kKeyEscape:
        // Alt+Esc gives None, so that combination is left to Windows.
        return fullScreen && !altDown ? FullScreenAction::Leave : FullScreenAction::None;
    default:
        return FullScreenAction::None;
    }
}
