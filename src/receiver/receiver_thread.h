// The receiver thread: listens on TCP 9595, reads newcomers side by side,
// serves one sender at a time (upgrade exchange, then its messages), and
// ends when the UI thread asks it to.
#pragma once

#include "platform/windows_headers.h"

inline constexpr unsigned short kReceiverPort = 9595;

extern HANDLE g_receiverThread;  // set by StartReceiverThread; null if the thread never started

DWORD WINAPI ReceiverSocketThread(LPVOID parameter);

// Makes the stop signal and starts the receiver thread. False when either
// could not be made; the window then stays on the pairing screen.
bool StartReceiverThread();

// Signals the receiver thread to end and waits up to waitMs for it. The
// thread closes its own sockets: none is touched from here. True when no
// receiver thread runs any more.
bool StopReceiverThread(DWORD waitMs);
