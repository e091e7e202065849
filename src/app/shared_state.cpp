// The shared state's storage and its write protocols.
#include "app/shared_state.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "app/pairing_code.h"
#include "platform/gdiplus_boundary.h"

HWND g_hWnd = nullptr;
std::string g_pairingCode;
std::string g_statusText = kInitialStatusText;
Gdiplus::Bitmap* g_currentFrame = nullptr;
Gdiplus::Bitmap* g_shownFrame = nullptr;
bool g_isStreaming = false;
CRITICAL_SECTION g_frameCs;
ULONG_PTR gdiplusToken = 0;

namespace {

// Width in the high half, height in the low: one value, so a reader never
// sees the width of one size with the height of another.
std::atomic<uint64_t> g_clientSize{0};

}  // namespace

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

void HandOverFrame(Gdiplus::Bitmap* frame, Gdiplus::Bitmap* shown)
{
    EnterCriticalSection(&g_frameCs);
    DestroyFrame(g_currentFrame);
    DestroyFrame(g_shownFrame);
    g_currentFrame = frame;
    g_shownFrame = shown;
    g_isStreaming = true;
    LeaveCriticalSection(&g_frameCs);
    RequestRepaint();
}

void PublishClientSize(int width, int height)
{
    g_clientSize.store((uint64_t(uint32_t(width)) << 32) | uint32_t(height), std::memory_order_relaxed);
}

ClientSize PublishedClientSize()
{
    const uint64_t v = g_clientSize.load(std::memory_order_relaxed);
    return ClientSize{int(uint32_t(v >> 32)), int(uint32_t(v))};
}
