// Who the receiver serves, as one table of rules over plain facts: the sender
// being served and the newcomers read beside it are each judged here, and the
// receiver thread only gathers the facts and acts on the verdicts. Pure.
#pragma once

#include <cstddef>
#include <cstdint>

// A newcomer that has not completed a passing request by then is let go.
inline constexpr uint64_t kHandshakeDeadlineMs = 5000;
// A newcomer that has sent nothing at all is let go this soon while the
// places are full and more connections wait: real senders write their
// request on connect.
inline constexpr uint64_t kSilentWhileOthersWaitMs = 500;
// A served sender that has sent nothing for this long gives way to a
// newcomer whose request waits (a phone put away, an app left open).
inline constexpr uint64_t kQuietSenderGivesWayMs = 10000;
// A newcomer from the served sender's address is that phone back on a new
// connection (its Wi-Fi dropped and the old one broke without a close): it
// takes over once the old one has been quiet this long. Under a second, so a
// phone back the instant it vanished is answered within a second; far above
// the gaps inside a stream.
inline constexpr uint64_t kSameAddressQuietMs = 750;
// Connections read side by side besides the one being served. The wait
// takes at most 64 handles: the stop signal, the listener, the served
// sender and these.
inline constexpr size_t kMaxNewcomers = 60;

// No time at which to look again: only an event (a byte, a newcomer) can
// change the verdict.
inline constexpr uint64_t kNoDeadline = UINT64_MAX;

enum class ServingAction {
    Keep,     // keep serving, or keep reading and waiting its turn
    GiveWay,  // the served sender: end it, a newcomer takes over
    LetGo,    // a newcomer: close it unanswered
};

struct ServingVerdict {
    ServingAction action;
    uint64_t lookAgainInMs;  // when to judge again if nothing happens before; kNoDeadline
};

struct ConnectionFacts {
    bool upgraded;           // the sender being served; else a newcomer
    uint64_t sinceAcceptMs;
    uint64_t sinceLastByteMs;  // since accept when it has sent nothing
    bool anyByte;
    // A newcomer: its request passes and is complete, so it waits for its turn.
    bool ready;
    // For the served sender: a ready newcomer waits. For a newcomer: every
    // place is taken and more connections wait in the backlog.
    bool othersWaiting;
    // For the served sender: a ready newcomer from its own address waits.
    bool sameAddressWaiting;
};

ServingVerdict JudgeConnection(const ConnectionFacts& facts);

// When every place is taken and another connection must come in: the
// newcomer with the weakest claim. First the one silent longest among those
// silent for kSilentWhileOthersWaitMs or more, then the one whose request
// has stalled longest, then the one silent longest among those just
// arrived (a real sender's request may still be on its way), then the
// ready one quiet longest. `count` is at least 1.
size_t WeakestNewcomer(const ConnectionFacts* newcomers, size_t count);
