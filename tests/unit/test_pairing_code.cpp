// Unit tests for the pairing code formula.
#include "app/pairing_code.h"

#include <gtest/gtest.h>

#include <climits>

TEST(PairingCode, FormulaAndTextOverRandsRange)
{
    struct Case {
        const char* name;
        int r;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"zero gives the smallest code", 0, 100000, "100000"},
        {"largest value of a 15-bit rand", 32767, 132767, "132767"},
        {"last value before the remainder wraps", 899999, 999999, "999999"},
        {"remainder wraps to zero", 900000, 100000, "100000"},
        {"INT_MAX, no overflow", INT_MAX, 183647, "183647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PairingCodeFromRand(c.r), c.code);
        const std::string text = PairingCodeText(c.r);
        EXPECT_EQ(text, c.text);
        ASSERT_EQ(text.size(), 6u);
        EXPECT_NE(text[0], '0');
    }
}
