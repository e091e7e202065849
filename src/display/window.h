// The main window: its class, title, size and window procedure, and the state
// that only the UI thread touches.
#pragma once

#include <string>

#include "platform/windows_headers.h"

inline constexpr char kWindowClassName[] = "OrvessaReceiverClass";
inline constexpr char kWindowTitle[] = "Orvessa Receiver for Windows";

// The outer size at 96 DPI, frame and caption included; scaled for the window's DPI.
inline constexpr int kWindowWidth = 840;
inline constexpr int kWindowHeight = 600;

// The window's own state. Written and read on the UI thread alone (the window
// procedure and the paint), so it takes no lock.
extern int g_windowDpi;              // the DPI the window is drawn at; 96 until known
extern bool g_isFullScreen;          // borderless, covering its monitor
extern std::string g_pcAddressText;  // the pairing screen's "This PC:" line

LRESULT CALLBACK WndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
