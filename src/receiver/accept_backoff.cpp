// The listener's retry policy after a failed accept.
#include "receiver/accept_backoff.h"

unsigned AcceptRetryDelayMs(int error, unsigned previousDelayMs)
{
    switch (error) {
    case 0:
        return 0;
    // Each of these was about one connection, now gone; the next may well
    // be accepted at once.
    case kAcceptErrorInterrupted:
    case kAcceptErrorAborted:
    case kAcceptErrorReset:
        return 0;
    case kAcceptErrorNoFreeSockets:
    case kAcceptErrorNoBuffers:
    default:
        // No free sockets or buffers, and anything we don't know to be a
        // one-off: it may last, so wait, longer each time.
        if (previousDelayMs == 0) {
            return kAcceptFirstDelayMs;
        }
        return previousDelayMs >= kAcceptMaxDelayMs / 2 ? kAcceptMaxDelayMs : previousDelayMs * 2;
    }
}
