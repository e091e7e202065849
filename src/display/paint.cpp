// One paint of the client area, and the frame view.
#include "display/paint.h"

#include "app/shared_state.h"
#include "display/frame_fit.h"
#include "display/pairing_layout.h"
#include "platform/gdiplus_boundary.h"

namespace {

// A bitmap at (x, y) with its pixels as they are: no scaling, no filtering.
void DrawUnscaled(Gdiplus::Graphics& graphics, Gdiplus::Bitmap* bitmap, int x, int y)
{
    const INT width = static_cast<INT>(bitmap->GetWidth());
    const INT height = static_cast<INT>(bitmap->GetHeight());
    // Pixel centres on pixel centres, each taken as it is: a copy. (Drawn
    // without a size, GDI+ would scale by the bitmap's DPI.)
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    graphics.DrawImage(bitmap, Gdiplus::Rect(x, y, width, height), 0, 0, width, height, Gdiplus::UnitPixel);
}

void DrawChosenScreen(Gdiplus::Graphics& graphics, int w, int h)
{
    if (g_isStreaming && g_currentFrame != nullptr && g_currentFrame->GetLastStatus() == Gdiplus::Ok) {
        DrawFrameView(graphics, g_currentFrame, &g_shownFrame, w, h);
    } else {
        DrawPairingScreen(graphics, w, h);
    }
}

}  // namespace

void DrawFrameScaled(Gdiplus::Graphics& graphics, Gdiplus::Bitmap* frame, int x, int y, int width, int height)
{
    graphics.DrawImage(frame, x, y, width, height);
}

void DrawFrameView(Gdiplus::Graphics& graphics, Gdiplus::Bitmap* frame, Gdiplus::Bitmap** shown, int w, int h)
{
    const UINT iw = frame->GetWidth();
    const UINT ih = frame->GetHeight();
    // A frame without a size would make the quotients infinite: skip it.
    if (!FrameIsDrawable(iw, ih)) {
        return;
    }
    const FitRect r = ComputeAspectFit(w, h, iw, ih);
    if (r.width <= 0 || r.height <= 0) {
        return;
    }
    if (UINT(r.width) == iw && UINT(r.height) == ih) {
        DrawUnscaled(graphics, frame, r.x, r.y);
        return;
    }
    if (!FitShrinksFrame(r, iw, ih)) {
        DrawFrameScaled(graphics, frame, r.x, r.y, r.width, r.height);
        return;
    }
    Gdiplus::Bitmap* copy = *shown;
    if (copy == nullptr || copy->GetWidth() != UINT(r.width) || copy->GetHeight() != UINT(r.height)) {
        // Resized since the frame was prepared: shrink it again, once, for
        // this paint and the next ones at this size.
        DestroyFrame(copy);
        copy = CreateShrunkCopy(*frame, r.width, r.height);
        *shown = copy;
    }
    if (copy != nullptr) {
        DrawUnscaled(graphics, copy, r.x, r.y);
    } else {
        DrawFrameScaled(graphics, frame, r.x, r.y, r.width, r.height);  // no memory for a copy
    }
}

void PaintScreen(HDC windowDc, int w, int h, DrawScreen drawScreen)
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
        drawScreen(graphics, w, h);
        LeaveCriticalSection(&g_frameCs);

        BitBlt(windowDc, 0, 0, w, h, memDc, 0, 0, SRCCOPY);
        // The brush, then the surface, go here: before the DC they draw on.
    }
    SelectObject(memDc, displaced);
    DeleteObject(backBuffer);
    DeleteDC(memDc);
}

void PaintClientArea(HDC windowDc, int w, int h)
{
    PaintScreen(windowDc, w, h, DrawChosenScreen);
}
