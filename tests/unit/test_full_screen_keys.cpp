// Unit tests for the keys that switch full screen on and off.
#include "display/full_screen_keys.h"

#include <gtest/gtest.h>

TEST(FullScreenKeys, Actions)
{
    using A = FullScreenAction;
    constexpr unsigned kKeyA = 0x41;
    constexpr unsigned kKeyF10 = 0x79;
    struct Case {
        const char* name;
        unsigned key;
        bool alt, repeat, fullScreen;
        FullScreenAction expected;
    };
    const Case cases[] = {
        {"F11 in a window", kKeyF11, false, false, false, A::Toggle},
        {"F11 in full screen", kKeyF11, false, false, true, A::Toggle},
        {"Alt+Enter in a window", kKeyReturn, true, false, false, A::Toggle},
        {"Alt+Enter in full screen", kKeyReturn, true, false, true, A::Toggle},
        {"Enter alone", kKeyReturn, false, false, false, A::None},
        {"Esc in full screen", kKeyEscape, false, false, true, A::Leave},
        {"Esc in a window", kKeyEscape, false, false, false, A::None},
        {"Alt+Esc is the system's (switches windows)", kKeyEscape, true, false, true, A::None},
        {"F11 held down: only the first press", kKeyF11, false, true, false, A::None},
        {"Alt+Enter held down", kKeyReturn, true, true, true, A::None},
        {"another function key", kKeyF10, false, false, false, A::None},
        {"a letter", kKeyA, false, false, true, A::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FullScreenActionForKey(c.key, c.alt, c.repeat, c.fullScreen), c.expected);
    }
}
