// The area-average shrink against a reference that adds up, for every target
// pixel, the overlap of every source pixel with it; plus the properties that
// show on screen: one colour stays that colour, transparency averages as
// premultiplied values do, and nothing outside the target's rows is written.
#include "platform/area_shrink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr uint8_t kUntouched = 0xAB;

struct Picture {
    uint32_t width, height;
    std::vector<uint8_t> bytes;  // B, G, R, A; rows of width * 4 bytes
    const uint8_t* At(uint32_t x, uint32_t y) const { return &bytes[(size_t(y) * width + x) * 4]; }
};

// Premultiplied pixels from a fixed generator: every colour byte at most alpha.
Picture RandomPremultiplied(uint32_t width, uint32_t height, uint32_t seed)
{
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    uint32_t state = seed * 2654435761u + 1;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    for (size_t i = 0; i < p.bytes.size(); i += 4) {
        // Mostly opaque, as frames are; some fully and some partly transparent.
        const uint32_t pick = next() % 4;
        const uint32_t alpha = pick == 0 ? next() : pick == 1 ? 0 : 255;
        for (int c = 0; c < 3; ++c) {
            p.bytes[i + c] = static_cast<uint8_t>(alpha == 0 ? 0 : next() % (alpha + 1));
        }
        p.bytes[i + 3] = static_cast<uint8_t>(alpha);
    }
    return p;
}

// Target pixel (x, y) covers source x from x*sw/tw to (x+1)*sw/tw; in units of
// 1/(tw*th) of a source pixel every overlap is a whole number. Sum each source
// pixel's overlap times its value, divide by the target pixel's area, round
// half up.
std::vector<uint8_t> Reference(const Picture& source, uint32_t tw, uint32_t th)
{
    const uint64_t sw = source.width, sh = source.height;
    const auto overlap = [](uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) {
        const uint64_t lo = std::max(a0, b0), hi = std::min(a1, b1);
        return hi > lo ? hi - lo : 0;
    };
    std::vector<uint8_t> out(size_t(tw) * th * 4);
    for (uint32_t y = 0; y < th; ++y) {
        for (uint32_t x = 0; x < tw; ++x) {
            uint64_t sum[4] = {};
            for (uint32_t j = 0; j < sh; ++j) {
                const uint64_t oy = overlap(j * uint64_t(th), (j + 1) * uint64_t(th), y * sh, (y + 1) * sh);
                for (uint32_t i = 0; oy != 0 && i < sw; ++i) {
                    const uint64_t ox = overlap(i * uint64_t(tw), (i + 1) * uint64_t(tw), x * sw, (x + 1) * sw);
                    for (int c = 0; c < 4; ++c) {
                        sum[c] += ox * oy * source.At(i, j)[c];
                    }
                }
            }
            for (int c = 0; c < 4; ++c) {
                out[(size_t(y) * tw + x) * 4 + c] = static_cast<uint8_t>((sum[c] + sw * sh / 2) / (sw * sh));
            }
        }
    }
    return out;
}

// Shrinks into a target with 3 pixels of padding per row, checks the padding
// and returns the pixels alone.
std::vector<uint8_t> Shrink(const Picture& source, uint32_t tw, uint32_t th, bool bottomUp = false)
{
    const ptrdiff_t stride = ptrdiff_t(tw + 3) * 4;
    std::vector<uint8_t> target(size_t(stride) * th, kUntouched);
    const ptrdiff_t sourceStride = ptrdiff_t(source.width) * 4;
    if (bottomUp) {
        // Both pictures addressed from their last row, as GDI+ hands out bottom-up bitmaps.
        ShrinkPremultiplied(source.bytes.data() + (source.height - 1) * sourceStride, -sourceStride, source.width,
                            source.height, target.data() + (th - 1) * stride, -stride, tw, th);
    } else {
        ShrinkPremultiplied(source.bytes.data(), sourceStride, source.width, source.height, target.data(), stride, tw,
                            th);
    }
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < th; ++y) {
        const uint8_t* row = target.data() + y * stride;
        pixels.insert(pixels.end(), row, row + tw * 4);
        for (size_t k = tw * 4; k < size_t(stride); ++k) {
            EXPECT_EQ(row[k], kUntouched) << "padding of row " << y << " written";
        }
    }
    return pixels;
}

struct Sizes {
    const char* name;
    uint32_t sw, sh, tw, th;
};

const Sizes kSizes[] = {
    {"odd sizes, no common factor", 7, 5, 3, 4},
    {"primes", 101, 67, 13, 9},
    {"just below the same size", 17, 11, 16, 10},
    {"the same size: a copy", 6, 4, 6, 4},
    {"exact halving", 8, 6, 4, 3},
    {"one-pixel-wide source", 1, 9, 1, 4},
    {"one-pixel-high source", 9, 1, 4, 1},
    {"one pixel", 1, 1, 1, 1},
    {"down to one pixel", 13, 7, 1, 1},
    {"one row of many to one pixel", 1000, 3, 1, 1},
    {"wide ratio 1:286", 2000, 2, 7, 1},
    {"tall ratio 1:750", 3, 1500, 2, 2},
    {"shrunk in one direction only", 40, 9, 40, 2},
    {"a phone's screen into the default window", 108, 240, 25, 56},
};

TEST(AreaShrink, MatchesTheOverlapSumOfEverySourcePixel)
{
    uint32_t seed = 1;
    for (const Sizes& s : kSizes) {
        SCOPED_TRACE(s.name);
        const Picture source = RandomPremultiplied(s.sw, s.sh, seed++);
        const std::vector<uint8_t> wanted = Reference(source, s.tw, s.th);
        EXPECT_EQ(Shrink(source, s.tw, s.th), wanted);
        EXPECT_EQ(Shrink(source, s.tw, s.th, true), wanted) << "bottom-up";
    }
}

TEST(AreaShrink, OpaqueRgbRowsShrinkAsTheirOpaqueArgbPixelsDo)
{
    uint32_t seed = 100;
    for (const Sizes& s : kSizes) {
        SCOPED_TRACE(s.name);
        Picture argb = RandomPremultiplied(s.sw, s.sh, seed++);
        std::vector<uint8_t> rgb;
        for (size_t i = 0; i < argb.bytes.size(); i += 4) {
            argb.bytes[i + 3] = 255;  // opaque: any colour bytes are premultiplied
            rgb.insert(rgb.end(), &argb.bytes[i], &argb.bytes[i] + 3);
        }
        const ptrdiff_t stride = ptrdiff_t(s.tw) * 4;
        std::vector<uint8_t> target(size_t(stride) * s.th, kUntouched);
        AreaShrink shrink;
        ASSERT_TRUE(StartAreaShrink(shrink, s.sw, s.sh, target.data(), stride, s.tw, s.th, ShrinkSource::kOpaqueRgb));
        for (uint32_t y = 0; y < s.sh; ++y) {
            FeedAreaShrink(shrink, &rgb[size_t(y) * s.sw * 3]);
        }
        EXPECT_EQ(target, Reference(argb, s.tw, s.th));
    }
}

TEST(AreaShrink, OneColourKeepsThatColourExactly)
{
    const uint8_t colours[][4] = {
        {42, 23, 15, 255},    // the window's background
        {255, 255, 255, 255},
        {1, 0, 0, 255},       // a sum one off would show here
        {60, 30, 90, 128},    // half transparent, premultiplied
        {0, 0, 0, 0},
    };
    for (const Sizes& s : kSizes) {
        for (const auto& colour : colours) {
            SCOPED_TRACE(testing::Message() << s.name << ", colour " << int(colour[0]) << "," << int(colour[1]) << ","
                                            << int(colour[2]) << "," << int(colour[3]));
            Picture source{s.sw, s.sh, {}};
            for (size_t i = 0; i < size_t(s.sw) * s.sh; ++i) {
                source.bytes.insert(source.bytes.end(), colour, colour + 4);
            }
            const std::vector<uint8_t> out = Shrink(source, s.tw, s.th);
            for (size_t i = 0; i < out.size(); i += 4) {
                ASSERT_TRUE(std::equal(colour, colour + 4, &out[i])) << "target pixel " << i / 4;
            }
        }
    }
}

TEST(AreaShrink, TransparencyAveragesAsPremultipliedValues)
{
    // Opaque white beside fully transparent: half-covered white, not grey.
    const Picture pair{2, 1, {255, 255, 255, 255, 0, 0, 0, 0}};
    EXPECT_EQ(Shrink(pair, 1, 1), (std::vector<uint8_t>{128, 128, 128, 128}));
    // A transparent pixel's colour bytes are zero when premultiplied, so it
    // adds no colour: opaque red and transparent to red at two-thirds cover.
    const Picture three{3, 1, {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0}};
    EXPECT_EQ(Shrink(three, 1, 1), (std::vector<uint8_t>{0, 0, 170, 170}));
}

TEST(AreaShrink, ThinStrokesStayVisible)
{
    // One dark column in 23 across a white picture, shrunk to a fifth: a
    // sampling filter can miss it entirely; the average darkens its column
    // by its share of the area.
    Picture source{23, 4, std::vector<uint8_t>(23 * 4 * 4, 255)};
    for (uint32_t y = 0; y < 4; ++y) {
        uint8_t* p = &source.bytes[(size_t(y) * 23 + 11) * 4];
        p[0] = p[1] = p[2] = 0;
    }
    const std::vector<uint8_t> out = Shrink(source, 5, 1);
    // Target column 2 covers source columns 9.2 to 13.8: the stroke is 1/4.6 of it.
    EXPECT_EQ(out[2 * 4], 200);
    for (uint32_t x : {0u, 1u, 3u, 4u}) {
        EXPECT_EQ(out[x * 4], 255) << "column " << x;
    }
}

TEST(AreaShrink, RefusesToEnlargeOrToMakeNothing)
{
    const Sizes refused[] = {
        {"wider than the source", 4, 4, 5, 2},
        {"higher than the source", 4, 4, 2, 5},
        {"no target columns", 4, 4, 0, 2},
        {"no target rows", 4, 4, 2, 0},
        {"no source", 0, 0, 0, 0},
        {"too many source pixels for exact sums", 1u << 21, 1u << 19, 1, 1},
        {"a source row too long for exact sums", (1u << 24) + 1, 1, 1, 1},
        {"a source column too long for exact sums", 1, (1u << 16) + 1, 1, 1},
    };
    for (const Sizes& s : refused) {
        SCOPED_TRACE(s.name);
        std::vector<uint8_t> target(64, kUntouched);
        AreaShrink shrink;
        EXPECT_FALSE(StartAreaShrink(shrink, s.sw, s.sh, target.data(), 16, s.tw, s.th));
        const uint8_t row[16] = {};
        FeedAreaShrink(shrink, row);
        EXPECT_TRUE(std::all_of(target.begin(), target.end(), [](uint8_t b) { return b == kUntouched; }));
    }
}

TEST(AreaShrink, RowsBeyondTheSourceAreIgnored)
{
    const Picture source = RandomPremultiplied(6, 4, 7);
    std::vector<uint8_t> target(3 * 2 * 4, kUntouched);
    AreaShrink shrink;
    ASSERT_TRUE(StartAreaShrink(shrink, 6, 4, target.data(), 3 * 4, 3, 2));
    for (uint32_t y = 0; y < 4; ++y) {
        FeedAreaShrink(shrink, source.At(0, y));
    }
    const std::vector<uint8_t> done = target;
    const std::vector<uint8_t> white(6 * 4, 255);
    FeedAreaShrink(shrink, white.data());
    EXPECT_EQ(target, done);
    EXPECT_EQ(target, Reference(source, 3, 2));
}

}  // namespace
