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

// The same text again returns without the frame lock, so the receiver thread
// never waits out a paint to answer a repeated pair request. Held here by
// another thread for the whole call, a lock taken inside would never come.
TEST(ReplaceStatusText, TheSameTextAgainTakesNoLock)
{
    ResetSharedState();
    ReplaceStatusText(kPairedWiredText);

    HANDLE locked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    struct Events {
        HANDLE locked, release;
    } events{locked, release};
    HANDLE holder = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            const Events* e = static_cast<const Events*>(p);
            EnterCriticalSection(&g_frameCs);
            SetEvent(e->locked);
            WaitForSingleObject(e->release, INFINITE);
            LeaveCriticalSection(&g_frameCs);
            return 0;
        },
        &events, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(locked, 5000), WAIT_OBJECT_0);

    struct Call {
        HANDLE done;
    } call{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE caller = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            ReplaceStatusText(kPairedWiredText);
            SetEvent(static_cast<Call*>(p)->done);
            return 0;
        },
        &call, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(call.done, 5000), WAIT_OBJECT_0) << "the same text waited for the lock";

    SetEvent(release);
    WaitForSingleObject(caller, INFINITE);
    WaitForSingleObject(holder, INFINITE);
    for (HANDLE h : {caller, holder, locked, release, call.done}) {
        CloseHandle(h);
    }
    ResetSharedState();
}
