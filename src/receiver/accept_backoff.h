// How long the listener waits before calling accept again after it failed:
// not at all for a failure that ends with the connection it was about (one
// reset before we took it), a growing pause for one that lasts (no free
// sockets or buffers), so the receiver thread doesn't spin a core meanwhile.
#pragma once

// Windows Sockets error numbers the policy tells apart.
inline constexpr int kAcceptErrorInterrupted = 10004;         // WSAEINTR
inline constexpr int kAcceptErrorNoFreeSockets = 10024;       // WSAEMFILE
inline constexpr int kAcceptErrorAborted = 10053;             // WSAECONNABORTED
inline constexpr int kAcceptErrorReset = 10054;               // WSAECONNRESET
inline constexpr int kAcceptErrorNoBuffers = 10055;           // WSAENOBUFS

inline constexpr unsigned kAcceptFirstDelayMs = 5;
inline constexpr unsigned kAcceptMaxDelayMs = 100;

// The pause before the next accept, given how the last one ended (0 for a
// success, else the error number) and the pause before it.
unsigned AcceptRetryDelayMs(int error, unsigned previousDelayMs);
