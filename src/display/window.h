// The main window: its class, title and window procedure.
#pragma once

#include "platform/windows_headers.h"

inline constexpr char kWindowClassName[] = "OrvessaReceiverClass";
inline constexpr char kWindowTitle[] = "Orvessa Receiver for Windows";

LRESULT CALLBACK WndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
