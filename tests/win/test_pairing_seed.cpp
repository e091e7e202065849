// The pairing code from the C runtime's own generator: a seed always gives the
// same code, and that code is the formula applied to the first rand() after it.
#include <gtest/gtest.h>

#include "app/shared_state.h"

TEST(PairingCodeForSeed, SameSeedSameCode)
{
    struct Case {
        unsigned int seed;
        const char* code;
    };
    // The runtime's generator: state = state * 214013 + 2531011, rand() = (state >> 16) & 0x7FFF.
    const Case cases[] = {
        {0, "100038"},           // rand() = 38
        {1, "100041"},           // rand() = 41
        {1765500000u, nullptr},  // a time of day in 2025: only checked for repeatability
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        const std::string first = PairingCodeForSeed(c.seed);
        EXPECT_EQ(PairingCodeForSeed(c.seed), first);
        ASSERT_EQ(first.size(), 6u);
        EXPECT_GE(first, "100000");
        EXPECT_LE(first, "132767");
        if (c.code != nullptr) {
            EXPECT_EQ(first, c.code);
        }
    }
}
