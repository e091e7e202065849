// The serving rules: verdicts on the served sender and on each newcomer.
#include "receiver/serving_rules.h"

#include <algorithm>

namespace {

uint64_t Remaining(uint64_t limit, uint64_t elapsed)
{
    return limit - elapsed;  // callers check elapsed < limit first
}

ServingVerdict JudgeServed(const ConnectionFacts& f)
{
    // A sender that keeps sending is never cut off; one that has gone quiet
    // gives way, at once to its own phone back, after a long silence to any
    // other that waits.
    uint64_t lookAgain = kNoDeadline;
    if (f.sameAddressWaiting) {
        if (f.sinceLastByteMs >= kSameAddressQuietMs) {
            return {ServingAction::GiveWay, 0};
        }
        lookAgain = Remaining(kSameAddressQuietMs, f.sinceLastByteMs);
    }
    if (f.othersWaiting) {
        if (f.sinceLastByteMs >= kQuietSenderGivesWayMs) {
            return {ServingAction::GiveWay, 0};
        }
        lookAgain = std::min(lookAgain, Remaining(kQuietSenderGivesWayMs, f.sinceLastByteMs));
    }
    return {ServingAction::Keep, lookAgain};
}

ServingVerdict JudgeNewcomer(const ConnectionFacts& f)
{
    if (f.ready) {
        // Its turn comes when the served sender ends or gives way.
        return {ServingAction::Keep, kNoDeadline};
    }
    if (f.sinceAcceptMs >= kHandshakeDeadlineMs) {
        return {ServingAction::LetGo, 0};
    }
    uint64_t lookAgain = Remaining(kHandshakeDeadlineMs, f.sinceAcceptMs);
    if (!f.anyByte && f.othersWaiting) {
        if (f.sinceAcceptMs >= kSilentWhileOthersWaitMs) {
            return {ServingAction::LetGo, 0};
        }
        lookAgain = std::min(lookAgain, Remaining(kSilentWhileOthersWaitMs, f.sinceAcceptMs));
    }
    return {ServingAction::Keep, lookAgain};
}

// Lower is weaker: silent, stalled, just arrived, ready.
int ClaimRank(const ConnectionFacts& f)
{
    if (f.ready) {
        return 3;
    }
    if (f.anyByte) {
        return 1;
    }
    return f.sinceAcceptMs >= kSilentWhileOthersWaitMs ? 0 : 2;
}

}  // namespace

ServingVerdict JudgeConnection(const ConnectionFacts& facts)
{
    return facts.upgraded ? JudgeServed(facts) : JudgeNewcomer(facts);
}

size_t WeakestNewcomer(const ConnectionFacts* newcomers, size_t count)
{
    size_t weakest = 0;
    for (size_t i = 1; i < count; ++i) {
        const ConnectionFacts& a = newcomers[i];
        const ConnectionFacts& b = newcomers[weakest];
        const int rankA = ClaimRank(a);
        const int rankB = ClaimRank(b);
        if (rankA < rankB || (rankA == rankB && a.sinceLastByteMs > b.sinceLastByteMs)) {
            weakest = i;
        }
    }
    return weakest;
}
