// Unit tests for the frame view's aspect-fit arithmetic.
#include "display/frame_fit.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace {

struct FitCase {
    const char* name;
    int w, h;
    uint32_t iw, ih;
    FitRect expected;
};

// Expected values worked out in single precision, independently of the code.
const FitCase kFitCases[] = {
    // Typical frames.
    {"width quotient smaller", 800, 600, 1920, 1080, {0, 75, 800, 450}},
    {"enlarged, odd margin leaves the extra pixel on the right", 801, 600, 100, 100, {100, 0, 600, 600}},
    {"odd margin leaves the extra pixel at the bottom", 600, 801, 100, 100, {0, 100, 600, 600}},
    {"tie between the quotients", 400, 300, 800, 600, {0, 0, 400, 300}},
    {"single-precision product truncates one short", 1000, 700, 1179, 2556, {339, 0, 322, 699}},
    {"product rounded to single before truncating", 1000, 5, 10, 3, {492, 0, 16, 5}},

    // Empty client area.
    {"zero client width", 0, 500, 1920, 1080, {0, 250, 0, 0}},
    {"zero client width, zero-sized frame", 0, 500, 0, 0, {0, 250, 0, 0}},
    {"zero client height", 800, 0, 1920, 1080, {400, 0, 0, 0}},
    {"zero client, zero-sized frame", 0, 0, 0, 0, {0, 0, 0, 0}},

    // Zero-sized frame: infinite or NaN quotients.
    {"frame 0 by 0", 800, 600, 0, 0, {400, 300, 0, 0}},
    {"frame 0 wide", 800, 600, 0, 100, {400, 0, 0, 600}},
    {"frame 0 high", 800, 600, 100, 0, {0, 300, 800, 0}},
    {"NaN height quotient picks the width quotient", 800, 0, 100, 0, {0, 0, 800, 0}},
    {"NaN width quotient is kept, not skipped", 0, 600, 0, 100, {0, 300, 0, 0}},

    // Enormous frames and extreme client sizes.
    {"frame 4294967295 by 1", 800, 600, 4294967295u, 1, {0, 300, 800, 0}},
    {"frame 1 by 4294967295", 800, 600, 1, 4294967295u, {400, 0, 0, 600}},
    {"drawn size beyond INT_MAX saturates", INT_MAX, INT_MAX, 1, 1, {0, 0, INT_MAX, INT_MAX}},
    {"margin wider than an int", INT_MAX, INT_MIN, 1, 1, {INT_MAX, 0, INT_MIN, INT_MIN}},
    {"negative client width", -100, 600, 100, 100, {0, 350, -100, -100}},
};

} // namespace

TEST(FrameFit, ComputeAspectFitTable)
{
    for (const FitCase& c : kFitCases) {
        SCOPED_TRACE(c.name);
        const FitRect r = ComputeAspectFit(c.w, c.h, c.iw, c.ih);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
    }
}

TEST(FrameFit, OnlyFramesWithPixelsAreDrawable)
{
    EXPECT_TRUE(FrameIsDrawable(1, 1));
    EXPECT_TRUE(FrameIsDrawable(4294967295u, 4294967295u));
    EXPECT_FALSE(FrameIsDrawable(0, 100));
    EXPECT_FALSE(FrameIsDrawable(100, 0));
    EXPECT_FALSE(FrameIsDrawable(0, 0));
}

TEST(FrameFit, OnlyAShrunkFitIsShownFromACopyOfItsOwnSize)
{
    struct Case {
        const char* name;
        int w, h;
        uint32_t iw, ih;
        bool shrinks;
    };
    const Case cases[] = {
        {"phone's screen in the default window", 832, 573, 1080, 2400, true},
        {"full HD in the default window", 832, 573, 1920, 1080, true},
        {"exactly the frame's size: drawn as it is", 1920, 1080, 1920, 1080, false},
        {"small frame enlarged", 832, 573, 40, 30, false},
        {"a frame one pixel wider than the client", 800, 600, 801, 600, true},
        {"empty client area", 0, 500, 1920, 1080, false},
        {"client area thinner than a pixel of the fit", 1, 1000, 1920, 1080, false},
        {"one-pixel frame, one-pixel client", 1, 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FitShrinksFrame(ComputeAspectFit(c.w, c.h, c.iw, c.ih), c.iw, c.ih), c.shrinks);
    }
    // A fit wider but lower than the frame is no shrink (only a copy of an
    // odd-shaped fit could give one).
    EXPECT_FALSE(FitShrinksFrame(FitRect{0, 0, 11, 5}, 10, 10));
    EXPECT_FALSE(FitShrinksFrame(FitRect{0, 0, -5, 5}, 10, 10));
}
