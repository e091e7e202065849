// The status replacement's repaint request, seen as the window's update region.
#include <gtest/gtest.h>

#include "app/shared_state.h"
#include "win_support.h"

using namespace wintest;

// A sender that pairs after every frame sends the same status text again and
// again; each repaint of a streamed frame costs a full scaled draw.
TEST(ReplaceStatusText, RequestsARepaintOnlyWhenTheTextChanges)
{
    ResetSharedState();
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    g_hWnd = window;
    const auto repaintRequested = [&] {
        const bool pending = GetUpdateRect(window, nullptr, FALSE) != FALSE;
        ValidateRect(window, nullptr);
        return pending;
    };
    ValidateRect(window, nullptr);

    const struct {
        const char* text;
        bool repaint;
    } steps[] = {
        {"Paired & Ready! Device: iPhone/iPad (Wired USB)", true},
        {"Paired & Ready! Device: iPhone/iPad (Wired USB)", false},
        {"Paired & Ready! Device: iPhone/iPad (Wired USB)", false},
        {"Paired & Ready! Device: Mobile (Wi-Fi)", true},
        {"", true},
        {"", false},
    };
    for (const auto& step : steps) {
        ReplaceStatusText(step.text);
        EXPECT_EQ(repaintRequested(), step.repaint) << '"' << step.text << '"';
    }

    g_hWnd = nullptr;
    DestroyWindow(window);
    ResetSharedState();
}
