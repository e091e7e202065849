// Full screen: the window made borderless over its whole monitor, and given
// back as it was (place, size, maximised or not, and style).
#include "display/full_screen.h"

#include "display/window.h"

namespace {

// What the window was before full screen; UI thread only.
WINDOWPLACEMENT g_placementBefore = {};
LONG g_styleBefore = 0;

}  // namespace

void CoverMonitor(HWND hWnd)
{
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoA(MonitorFromWindow(hWnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
        return;
    }
    const RECT& r = monitor.rcMonitor;
    SetWindowPos(hWnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
}

void ToggleFullScreen(HWND hWnd)
{
    if (g_isFullScreen) {
        LeaveFullScreen(hWnd);
        return;
    }
    g_placementBefore.length = sizeof(g_placementBefore);
    if (!GetWindowPlacement(hWnd, &g_placementBefore)) {
        return;
    }
    g_styleBefore = GetWindowLongA(hWnd, GWL_STYLE);
    // Set before the resize: its paint already lays out for full screen.
    g_isFullScreen = true;
    SetWindowLongA(hWnd, GWL_STYLE, g_styleBefore & ~static_cast<LONG>(WS_OVERLAPPEDWINDOW));
    CoverMonitor(hWnd);
}

void LeaveFullScreen(HWND hWnd)
{
    if (!g_isFullScreen) {
        return;
    }
    g_isFullScreen = false;
    SetWindowLongA(hWnd, GWL_STYLE, g_styleBefore);
    SetWindowPlacement(hWnd, &g_placementBefore);
    // The frame comes back with the style; the placement alone does not redraw it.
    SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    InvalidateRect(hWnd, nullptr, FALSE);
}
