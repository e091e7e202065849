// The state the UI thread and the receiver thread share, and the two ways the
// receiver writes it (status replacement, frame hand-over). Everything but
// g_hWnd and g_pairingCode is read and written only under g_frameCs, except
// that the receiver thread, the status text's only writer, reads it without.
#pragma once

#include <string>

#include "app/status_texts.h"
#include "platform/windows_headers.h"

extern HWND g_hWnd;                     // set once by WinMain before the receiver starts
extern std::string g_pairingCode;       // six digits, set once at start-up
extern std::string g_statusText;        // written under g_frameCs by the receiver thread alone; replaced whole
extern Gdiplus::Bitmap* g_currentFrame; // owned; destroyed by the next hand-over. Guarded by g_frameCs
// The current frame shrunk to the size it was last shown at, or null (not
// shrunk, or not made yet). Made with the frame, and again by a paint whose
// fit no longer matches it. Owned; guarded by g_frameCs.
extern Gdiplus::Bitmap* g_shownFrame;
extern bool g_isStreaming;              // guarded by g_frameCs; never goes back to false
extern CRITICAL_SECTION g_frameCs;      // lives from WM_CREATE to WM_DESTROY
extern ULONG_PTR gdiplusToken;

// Draws a fresh pairing code into g_pairingCode from the C runtime's generator
// seeded with the current time.
void GeneratePairingCode();

// The code that the C runtime's generator gives for this seed: srand, then one rand.
std::string PairingCodeForSeed(unsigned int seed);

// Asks for the whole client area to be painted again, without erasing.
// Any thread; never while holding g_frameCs.
void RequestRepaint();

// Status replacement: the text is built by the caller, swapped in under the
// lock, then a repaint is requested; the same text again does nothing.
// Receiver thread only.
void ReplaceStatusText(std::string text);

// Frame hand-over: takes ownership of a frame whose decoding succeeded (and
// of its shown copy, which may be null), destroys the previous ones under the
// lock and turns streaming on.
void HandOverFrame(Gdiplus::Bitmap* frame, Gdiplus::Bitmap* shown = nullptr);

// The client area's size in device pixels, as the UI thread last saw it on
// WM_SIZE: the receiver thread prepares each frame for it without waiting on
// the UI thread. 0 x 0 until the window has a size.
struct ClientSize {
    int width, height;
};
void PublishClientSize(int width, int height);
ClientSize PublishedClientSize();
