// The serving rules on their boundaries: each rule one millisecond before and
// at its limit, for the served sender and for a newcomer, and which newcomer
// makes room when every place is taken.
#include "receiver/serving_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using A = ServingAction;

ConnectionFacts Served(uint64_t quietMs, bool othersWaiting, bool sameAddressWaiting)
{
    return {true, quietMs + 1000, quietMs, true, false, othersWaiting, sameAddressWaiting};
}

ConnectionFacts Newcomer(uint64_t sinceAcceptMs, uint64_t quietMs, bool anyByte, bool ready, bool crowded)
{
    return {false, sinceAcceptMs, quietMs, anyByte, ready, crowded, false};
}

TEST(JudgeConnection, RulesOnTheirBoundaries)
{
    struct Case {
        const char* name;
        ConnectionFacts facts;
        ServingAction action;
        uint64_t lookAgainInMs;
    };
    const Case cases[] = {
        // The served sender.
        {"streaming, nobody waits", Served(0, false, false), A::Keep, kNoDeadline},
        {"quiet for an hour, nobody waits", Served(3600000, false, false), A::Keep, kNoDeadline},
        {"quiet 9,999 ms, a newcomer waits", Served(9999, true, false), A::Keep, 1},
        {"quiet 10,000 ms, a newcomer waits", Served(10000, true, false), A::GiveWay, 0},
        {"quiet 749 ms, its own address back", Served(749, true, true), A::Keep, 1},
        {"quiet 750 ms, its own address back", Served(750, true, true), A::GiveWay, 0},
        {"streaming, its own address back", Served(20, true, true), A::Keep, 730},
        // A newcomer.
        {"silent 499 ms, places full", Newcomer(499, 499, false, false, true), A::Keep, 1},
        {"silent 500 ms, places full", Newcomer(500, 500, false, false, true), A::LetGo, 0},
        {"silent 500 ms, places free", Newcomer(500, 500, false, false, false), A::Keep, 4500},
        {"spoke, 500 ms, places full", Newcomer(500, 400, true, false, true), A::Keep, 4500},
        {"stalled request at 4,999 ms", Newcomer(4999, 4000, true, false, false), A::Keep, 1},
        {"stalled request at 5,000 ms", Newcomer(5000, 4000, true, false, false), A::LetGo, 0},
        {"silent at 5,000 ms, places free", Newcomer(5000, 5000, false, false, false), A::LetGo, 0},
        {"ready, waiting its turn for a minute", Newcomer(60000, 60000, true, true, true), A::Keep, kNoDeadline},
    };
    for (const Case& c : cases) {
        const ServingVerdict v = JudgeConnection(c.facts);
        EXPECT_EQ(v.action, c.action) << c.name;
        EXPECT_EQ(v.lookAgainInMs, c.lookAgainInMs) << c.name;
    }
}

TEST(WeakestNewcomer, SilentThenStalledThenJustArrivedThenReady)
{
    struct Case {
        const char* name;
        std::vector<ConnectionFacts> newcomers;
        size_t weakest;
    };
    const Case cases[] = {
        {"one", {Newcomer(10, 10, false, false, true)}, 0},
        {"the one silent longest",
         {Newcomer(600, 600, false, false, true), Newcomer(800, 800, false, false, true),
          Newcomer(700, 700, false, false, true)},
         1},
        {"silent before a request that stalled longer",
         {Newcomer(4000, 3900, true, false, true), Newcomer(500, 500, false, false, true)},
         1},
        {"a request that stalled before one just arrived",
         {Newcomer(1, 1, false, false, true), Newcomer(300, 10, true, false, true)},
         1},
        {"silent 499 ms counts as just arrived",
         {Newcomer(499, 499, false, false, true), Newcomer(300, 10, true, false, true)},
         1},
        {"the request stalled longest",
         {Newcomer(900, 100, true, false, true), Newcomer(800, 700, true, false, true),
          Newcomer(5, 5, true, true, true)},
         1},
        {"the one just arrived and silent longest before a ready one",
         {Newcomer(900, 100, true, true, true), Newcomer(20, 20, false, false, true),
          Newcomer(0, 0, false, false, true)},
         1},
        {"the ready one quiet longest when all are ready",
         {Newcomer(900, 100, true, true, true), Newcomer(800, 700, true, true, true)},
         1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WeakestNewcomer(c.newcomers.data(), c.newcomers.size()), c.weakest) << c.name;
    }
}

}  // namespace
