// The shared state's storage and its write protocols.
#include "app/shared_state.h"

#include <cstdlib>
#include <ctime>
#include <utility>

#include "app/pairing_code.h"
#include "platform/gdiplus_boundary.h"

HWND g_hWnd = nullptr;
std::string g_pairingCode;
std::string g_statusText = kInitialStatusText;
Gdiplus::Bitmap* g_currentFrame = nullptr;
bool g_isStreaming = false;
CRITICAL_SECTION g_frameCs;
ULONG_PTR gdiplusToken = 0;

std::string PairingCodeForSeed(unsigned int seed)
{
    srand(seed);
    return PairingCodeText(rand());
}

void GeneratePairingCode()
{
    // Seeded with the time in seconds, cut to 32 bits, so two receivers started
    // within the same second show the same code; it is only ever displayed.
    g_pairingCode = PairingCodeForSeed(static_cast<unsigned int>(_time64(nullptr)));
}

void RequestRepaint()
{
    if (g_hWnd != nullptr) {
        InvalidateRect(g_hWnd, nullptr, FALSE);
    }
}

void ReplaceStatusText(std::string text)
{
    // The same text again changes nothing on screen: a sender that pairs
    // after every frame would otherwise cost a full paint each time, and
    // wait for the lock through the paint under way. Only the receiver
    // thread writes the text, so it may compare without the lock.
    if (text == g_statusText) {
        return;
    }
    EnterCriticalSection(&g_frameCs);
    g_statusText.swap(text);
    LeaveCriticalSection(&g_frameCs);
    // The old text is released here, outside the lock.
    RequestRepaint();
}

void HandOverFrame(Gdiplus::Bitmap* frame)
{
    EnterCriticalSection(&g_frameCs);
    DestroyFrame(g_currentFrame);
    g_currentFrame = frame;
    g_isStreaming = true;
    LeaveCriticalSection(&g_frameCs);
    RequestRepaint();
}
