// One paint of the client area: back buffer, background, the choice of
// screen under the frame lock, and the single copy to the window.
#pragma once

#include "platform/windows_headers.h"

// Paints a w by h client area onto windowDc. Takes g_frameCs for the drawing.
void PaintClientArea(HDC windowDc, int w, int h);

// The frame view: the whole frame scaled to fit the client area, centred.
// Caller holds g_frameCs.
void DrawFrameView(Gdiplus::Graphics& graphics, Gdiplus::Bitmap* frame, int w, int h);

// The pairing screen for a client area of the given size, at the window's DPI,
// centred when full screen. Caller holds g_frameCs; UI thread (it reads the
// window's own state too).
void DrawPairingScreen(Gdiplus::Graphics& graphics, int clientWidth, int clientHeight);
