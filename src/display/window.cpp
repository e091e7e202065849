// The window procedure: the frame lock's life, shutdown of the receiver, paint,
// the DPI, full screen and the PC's address line.
#include "display/window.h"

#include "app/shared_state.h"
#include "display/dpi.h"
#include "display/full_screen.h"
#include "display/full_screen_keys.h"
#include "display/paint.h"
#include "display/pairing_layout.h"
#include "display/pc_address_watch.h"
#include "receiver/receiver_thread.h"

int g_windowDpi = kDefaultDpi;
bool g_isFullScreen = false;
std::string g_pcAddressText;

namespace {

// How long closing the window waits for the receiver thread to let go.
constexpr DWORD kReceiverStopTimeoutMs = 2000;

void OnCreate(HWND hWnd)
{
    InitializeCriticalSection(&g_frameCs);
    g_windowDpi = WindowDpi(hWnd);
    StartPcAddressWatch(hWnd);
}

void OnDestroy(HWND hWnd)
{
    StopPcAddressWatch(hWnd);
    // The receiver thread takes the lock and GDI+ objects; stop it before any
    // of them is released. If it did not end in time, leave the lock alone:
    // the process is about to end and takes the thread with it.
    if (StopReceiverThread(kReceiverStopTimeoutMs)) {
        DeleteCriticalSection(&g_frameCs);
    }
    PostQuitMessage(0);
}

void OnPaint(HWND hWnd)
{
    PAINTSTRUCT ps;
    HDC windowDc = BeginPaint(hWnd, &ps);
    RECT rc;
    GetClientRect(hWnd, &rc);
    PaintClientArea(windowDc, rc.right - rc.left, rc.bottom - rc.top);
    EndPaint(hWnd, &ps);
}

// F11, Alt+Enter (a system key: Alt is down) and Esc. Returns false for every
// other key, which goes on to the default handling.
bool OnKeyDown(HWND hWnd, WPARAM wParam, LPARAM lParam)
{
    const bool altDown = (lParam & (1 << 29)) != 0;
    const bool repeat = (lParam & (1 << 30)) != 0;
    switch (FullScreenActionForKey(static_cast<unsigned>(wParam), altDown, repeat, g_isFullScreen)) {
    case FullScreenAction::Toggle:
        ToggleFullScreen(hWnd);
        return true;
    case FullScreenAction::Leave:
        LeaveFullScreen(hWnd);
        return true;
    case FullScreenAction::None:
        break;
    }
    return false;
}

}  // namespace

LRESULT CALLBACK WndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        OnCreate(hWnd);
        return 0;
    case WM_DESTROY:
        OnDestroy(hWnd);
        return 0;
    case WM_PAINT:
        OnPaint(hWnd);
        return 0;
    case WM_DPICHANGED:
        OnDpiChanged(hWnd, wParam, lParam);
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (OnKeyDown(hWnd, wParam, lParam)) {
            return 0;
        }
        return DefWindowProcA(hWnd, message, wParam, lParam);
    case WM_SYSCHAR:
        // Alt+Enter's character: the default handling would beep for a menu it lacks.
        if (wParam == '\r') {
            return 0;
        }
        return DefWindowProcA(hWnd, message, wParam, lParam);
    case WM_DISPLAYCHANGE:
        // A new screen resolution: cover the monitor as it is now.
        if (g_isFullScreen) {
            CoverMonitor(hWnd);
        }
        return DefWindowProcA(hWnd, message, wParam, lParam);
    case WM_LBUTTONDBLCLK:
        ToggleFullScreen(hWnd);
        return 0;
    case WM_TIMER:
        if (wParam == kPcAddressTimerId) {
            RefreshPcAddresses(hWnd);
            return 0;
        }
        return DefWindowProcA(hWnd, message, wParam, lParam);
    case kPcAddressesChangedMessage:
        RefreshPcAddresses(hWnd);
        return 0;
    case WM_SIZE: {
        // For the receiver thread, which prepares each frame at the size it
        // will be shown; the paint fits to the same client rectangle.
        RECT rc;
        GetClientRect(hWnd, &rc);
        PublishClientSize(rc.right - rc.left, rc.bottom - rc.top);
        return DefWindowProcA(hWnd, message, wParam, lParam);
    }
    default:
        return DefWindowProcA(hWnd, message, wParam, lParam);
    }
}
