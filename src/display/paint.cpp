// One paint of the client area, and the frame view.
#include "display/paint.h"

#include "app/shared_state.h"
#include "display/frame_fit.h"
#include "display/pairing_layout.h"

void DrawFrameView(Gdiplus::Graphics& graphics, Gdiplus::Bitmap* frame, int w, int h)
{
    const UINT iw = frame->GetWidth();
    const UINT ih = frame->GetHeight();
    // A frame without a size would make the quotients infinite: skip it.
    if (!FrameIsDrawable(iw, ih)) {
        return;
    }
    const FitRect r = ComputeAspectFit(w, h, iw, ih);
    graphics.DrawImage(frame, r.x, r.y, r.width, r.height);
}

void PaintClientArea(HDC windowDc, int w, int h)
{
    HDC memDc = CreateCompatibleDC(windowDc);
    // Compatible with the window DC: a memory DC starts with a 1x1 mono bitmap.
    HBITMAP backBuffer = CreateCompatibleBitmap(windowDc, w, h);
    HGDIOBJ displaced = SelectObject(memDc, backBuffer);
    {
        Gdiplus::Graphics graphics(memDc);
        graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        Gdiplus::SolidBrush background{Gdiplus::Color(kBackgroundArgb)};
        graphics.FillRectangle(&background, 0, 0, w, h);

        EnterCriticalSection(&g_frameCs);
        if (g_isStreaming && g_currentFrame != nullptr &&
            g_currentFrame->GetLastStatus() == Gdiplus::Ok) {
            DrawFrameView(graphics, g_currentFrame, w, h);
        } else {
            DrawPairingScreen(graphics, w, h);
        }
        LeaveCriticalSection(&g_frameCs);

        BitBlt(windowDc, 0, 0, w, h, memDc, 0, 0, SRCCOPY);
        // The brush, then the surface, go here: before the DC they draw on.
    }
    SelectObject(memDc, displaced);
    DeleteObject(backBuffer);
    DeleteDC(memDc);
}
