// Keeps the pairing screen's "This PC:" line up to date: reads the adapters'
// addresses when the window is made, when Windows reports a change of an IP
// interface, and every 5 s. The line is the UI thread's own (g_pcAddressText):
// the change callback, which runs on a thread of the system's, only posts a
// message to the window, so the text needs no lock.
#pragma once

#include "platform/windows_headers.h"

// Posted by the change callback; the window procedure calls RefreshPcAddresses.
inline constexpr UINT kPcAddressesChangedMessage = WM_APP + 1;
// The 5-second timer whose WM_TIMER calls RefreshPcAddresses too.
inline constexpr UINT_PTR kPcAddressTimerId = 1;
inline constexpr UINT kPcAddressRefreshMs = 5000;

// Reads the line once and starts the timer and the change notification.
void StartPcAddressWatch(HWND hWnd);

// Stops both; after it returns no callback posts any more.
void StopPcAddressWatch(HWND hWnd);

// Reads the addresses again; repaints when the line changed.
void RefreshPcAddresses(HWND hWnd);
