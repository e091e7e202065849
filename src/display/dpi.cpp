// The window at its monitor's DPI.
#include "display/dpi.h"

#include "display/full_screen.h"
#include "display/pairing_layout.h"
#include "display/window.h"

namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);

// Looked up, not linked: the exe still starts on Windows 7 and 8, which lack it.
GetDpiForWindowFn FindGetDpiForWindow()
{
    HMODULE user32 = GetModuleHandleA("user32.dll");
    if (user32 == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
}

}  // namespace

int WindowDpi(HWND hWnd)
{
    static const GetDpiForWindowFn getDpiForWindow = FindGetDpiForWindow();
    int dpi = 0;
    if (getDpiForWindow != nullptr) {
        dpi = static_cast<int>(getDpiForWindow(hWnd));
    } else {
        HDC screen = GetDC(nullptr);
        dpi = GetDeviceCaps(screen, LOGPIXELSX);
        ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? dpi : kDefaultDpi;
}

void SizeWindowForDpi(HWND hWnd)
{
    g_windowDpi = WindowDpi(hWnd);
    if (g_windowDpi == kDefaultDpi) {
        return;
    }
    SetWindowPos(hWnd, nullptr, 0, 0, ScaleForDpi(kWindowWidth, g_windowDpi), ScaleForDpi(kWindowHeight, g_windowDpi),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void OnDpiChanged(HWND hWnd, WPARAM wParam, LPARAM lParam)
{
    g_windowDpi = HIWORD(wParam) != 0 ? HIWORD(wParam) : kDefaultDpi;
    if (g_isFullScreen) {
        // Still the same monitor: cover it again rather than take a window's rectangle.
        CoverMonitor(hWnd);
    } else {
        // Windows' suggestion keeps the window under the mouse while it is dragged
        // across monitors; any other size could bounce it back.
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(hWnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The layout's sizes changed even where the client size did not.
    InvalidateRect(hWnd, nullptr, FALSE);
}
