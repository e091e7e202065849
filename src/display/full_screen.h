// Full screen: the window made borderless over its whole monitor, and given
// back as it was. UI thread only.
#pragma once

#include "platform/windows_headers.h"

// F11, Alt+Enter and a double-click: into full screen, or back out.
void ToggleFullScreen(HWND hWnd);

// Esc: back to the window as it was; nothing if not in full screen.
void LeaveFullScreen(HWND hWnd);

// Sizes the borderless window to its monitor again (its DPI or size changed).
void CoverMonitor(HWND hWnd);
