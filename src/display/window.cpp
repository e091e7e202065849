// The window procedure: the frame lock's life, shutdown of the receiver, and paint.
#include "display/window.h"

#include "app/shared_state.h"
#include "display/paint.h"
#include "receiver/receiver_thread.h"

namespace {

// How long closing the window waits for the receiver thread to let go.
constexpr DWORD kReceiverStopTimeoutMs = 2000;

void OnCreate()
{
    InitializeCriticalSection(&g_frameCs);
}

void OnDestroy()
{
    // The receiver thread takes the lock and GDI+ objects; stop it before any
    // of them is released. If it did not end in time, leave the lock alone:
    // the process is about to end and takes the thread with it.
    if (StopReceiverThread(kReceiverStopTimeoutMs)) {
        DeleteCriticalSection(&g_frameCs);
    }
    PostQuitMessage(0);
}

void OnPaint(HWND hWnd)
{
    PAINTSTRUCT ps;
    HDC windowDc = BeginPaint(hWnd, &ps);
    RECT rc;
    GetClientRect(hWnd, &rc);
    PaintClientArea(windowDc, rc.right - rc.left, rc.bottom - rc.top);
    EndPaint(hWnd, &ps);
}

}  // namespace

LRESULT CALLBACK WndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        OnCreate();
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_PAINT:
        OnPaint(hWnd);
        return 0;
    case WM_SIZE: {
        // For the receiver thread, which prepares each frame at the size it
        // will be shown; the paint fits to the same client rectangle.
        RECT rc;
        GetClientRect(hWnd, &rc);
        PublishClientSize(rc.right - rc.left, rc.bottom - rc.top);
        return DefWindowProcA(hWnd, message, wParam, lParam);
    }
    default:
        return DefWindowProcA(hWnd, message, wParam, lParam);
    }
}
