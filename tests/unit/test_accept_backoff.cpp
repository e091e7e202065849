// The pause after a failed accept: none for a one-off failure, growing up to
// a cap for one that lasts, none again after a success.
#include "receiver/accept_backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int kNetworkDown = 10050;  // WSAENETDOWN: not known to be a one-off

TEST(AcceptRetryDelayMs, EachOutcomeAfterEachPause)
{
    struct Case {
        const char* name;
        int error;
        unsigned previous;
        unsigned expected;
    };
    const Case cases[] = {
        {"success", 0, 0, 0},
        {"success ends a back-off", 0, kAcceptMaxDelayMs, 0},
        {"reset before accepted", kAcceptErrorReset, 0, 0},
        {"reset while backing off", kAcceptErrorReset, 40, 0},
        {"aborted before accepted", kAcceptErrorAborted, 0, 0},
        {"interrupted", kAcceptErrorInterrupted, 0, 0},
        {"no free sockets, first", kAcceptErrorNoFreeSockets, 0, kAcceptFirstDelayMs},
        {"no buffers, first", kAcceptErrorNoBuffers, 0, kAcceptFirstDelayMs},
        {"no buffers, again", kAcceptErrorNoBuffers, 40, 80},
        {"no buffers at the cap", kAcceptErrorNoBuffers, kAcceptMaxDelayMs, kAcceptMaxDelayMs},
        {"unknown error backs off", kNetworkDown, 0, kAcceptFirstDelayMs},
        {"unknown error grows", kNetworkDown, 20, 40},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AcceptRetryDelayMs(c.error, c.previous), c.expected) << c.name;
    }
}

// A short shortage costs a waiting sender a few milliseconds; a lasting one
// settles at ten tries a second.
TEST(AcceptRetryDelayMs, LastingFailureGrowsToTheCap)
{
    std::vector<unsigned> delays;
    unsigned delay = 0;
    for (int i = 0; i < 8; ++i) {
        delay = AcceptRetryDelayMs(kAcceptErrorNoFreeSockets, delay);
        delays.push_back(delay);
    }
    EXPECT_EQ(delays, (std::vector<unsigned>{5, 10, 20, 40, 80, 100, 100, 100}));
}

}  // namespace
