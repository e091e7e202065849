// The window at its monitor's DPI: the process is per-monitor aware (see the
// manifest), so the window's sizes are scaled here and not stretched by Windows.
#pragma once

#include "platform/windows_headers.h"

// The DPI the window is drawn at: GetDpiForWindow where Windows has it (10,
// version 1607 on), else the screen's LOGPIXELSX.
int WindowDpi(HWND hWnd);

// Gives a new window its outer size scaled for its DPI, keeping its place.
void SizeWindowForDpi(HWND hWnd);

// WM_DPICHANGED: the window moved to a monitor of another scaling, or the
// scaling changed. Takes the new DPI and the rectangle Windows suggests.
void OnDpiChanged(HWND hWnd, WPARAM wParam, LPARAM lParam);
