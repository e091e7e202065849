// One paint of the client area: back buffer, background, the choice of
// screen under the frame lock, and the single copy to the window.
#pragma once

#include "platform/windows_headers.h"

// Paints a w by h client area onto windowDc. Takes g_frameCs for the drawing.
void PaintClientArea(HDC windowDc, int w, int h);

// The paint around one screen: back buffer, background, drawScreen called
// with g_frameCs held, the copy to the window. PaintClientArea is this with
// the screen that the shared state chooses.
using DrawScreen = void (*)(Gdiplus::Graphics& graphics, int w, int h);
void PaintScreen(HDC windowDc, int w, int h, DrawScreen drawScreen);

// The frame view: the whole frame fitted to the client area, centred. A
// frame shown smaller is drawn 1:1 from *shown, its copy shrunk to the fit,
// which is made again (and kept there) when its size no longer matches; a
// frame shown larger is scaled as it is drawn. Caller holds g_frameCs.
void DrawFrameView(Gdiplus::Graphics& graphics, Gdiplus::Bitmap* frame, Gdiplus::Bitmap** shown, int w, int h);

// The frame scaled by GDI+ into the rectangle.
void DrawFrameScaled(Gdiplus::Graphics& graphics, Gdiplus::Bitmap* frame, int x, int y, int width, int height);

// The pairing screen for a client area of the given size, at the window's DPI,
// centred when full screen. Caller holds g_frameCs; UI thread (it reads the
// window's own state too).
void DrawPairingScreen(Gdiplus::Graphics& graphics, int clientWidth, int clientHeight);
