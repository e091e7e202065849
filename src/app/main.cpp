// The program's entry: start-up, the UI thread's message loop, and shutdown.
#include "app/shared_state.h"
#include "display/dpi.h"
#include "display/window.h"
#include "platform/gdiplus_boundary.h"
#include "receiver/receiver_thread.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE /*hPrevInstance*/, LPSTR /*lpCmdLine*/, int nCmdShow)
{
    StartGdiplus(&gdiplusToken);
    GeneratePairingCode();

    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    // CS_DBLCLKS: a double-click switches full screen.
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = WndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = hInstance;
    wc.hIcon = nullptr;
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = kWindowClassName;
    wc.hIconSm = nullptr;
    RegisterClassExA(&wc);

    // WM_CREATE runs inside this call, so the frame lock exists when it returns.
    g_hWnd = CreateWindowExA(0, kWindowClassName, kWindowTitle, WS_OVERLAPPEDWINDOW,
                             CW_USEDEFAULT, CW_USEDEFAULT, kWindowWidth, kWindowHeight,
                             nullptr, nullptr, hInstance, nullptr);
    if (g_hWnd == nullptr) {
        // No window means no WM_QUIT will ever come; the receiver must not
        // run either, since the frame lock may never have been made.
        StopGdiplus(gdiplusToken);
        return 1;
    }

    // Only now is its monitor, and so its DPI, known.
    SizeWindowForDpi(g_hWnd);

    // The first paint shows the new code and the initial status before any
    // sender can change it.
    ShowWindow(g_hWnd, nCmdShow);
    UpdateWindow(g_hWnd);

    StartReceiverThread();

    MSG msg = {};
    while (GetMessageA(&msg, nullptr, 0, 0) != 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }

    // WM_DESTROY has stopped the receiver thread. Only if it really ended may
    // the last frame and GDI+ go.
    if (!StopReceiverThread(0)) {
        // It is still inside a call (a long decode): end the process here,
        // before the C runtime destroys the strings and tables it may still use.
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(msg.wParam));
    }
    DestroyFrame(g_currentFrame);
    g_currentFrame = nullptr;
    StopGdiplus(gdiplusToken);
    return static_cast<int>(msg.wParam);
}
