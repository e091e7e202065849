// The receiver thread: listens on TCP 9595, serves one sender at a time
// (upgrade exchange, then its messages), and can be stopped by the UI thread.
#pragma once

#include <string_view>

#include "platform/windows_headers.h"

inline constexpr unsigned short kReceiverPort = 9595;

extern HANDLE g_receiverThread;  // set by WinMain; null if the thread never started

DWORD WINAPI ReceiverSocketThread(LPVOID parameter);

// Asks the receiver thread to end (its sockets are closed, which wakes a
// blocked accept, recv or select) and waits up to waitMs for it. True when no
// receiver thread runs any more.
bool StopReceiverThread(DWORD waitMs);

// Decodes a frame message's Base64 text and hands the image over as the
// current frame. Any failure drops just this frame.
void PresentFrame(std::string_view base64);

// The frame that an encoded-image stream holds, decoded and copied into the
// format it is drawn from, or null when it is no usable image. The stream and
// everything it holds are released by the time this returns, apart from the
// caller's own reference.
Gdiplus::Bitmap* FrameFromStream(IStream* stream);
