// Widening 24-bit rows to 32-bit ones: every pixel's bytes in place, alpha
// opaque, padding on either side left alone, bottom-up rows followed.
#include "platform/opaque_rows.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint8_t kUntouched = 0xAB;

// Pixel (x, y) of the fixture has bytes B = 10y + x, G = 100 + B, R = 200 - B.
std::vector<uint8_t> SourceImage(uint32_t width, uint32_t height, ptrdiff_t stride)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(stride) * height, kUntouched);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &bytes[y * stride + x * 3];
            const uint8_t b = static_cast<uint8_t>(10 * y + x);
            p[0] = b;
            p[1] = static_cast<uint8_t>(100 + b);
            p[2] = static_cast<uint8_t>(200 - b);
        }
    }
    return bytes;
}

TEST(WidenOpaqueRows, EveryPixelWidenedAndNothingElseWritten)
{
    struct Case {
        const char* name;
        uint32_t width, height;
        ptrdiff_t sourceStride, targetStride;
        bool bottomUp;  // both images addressed from their last row, negative strides
    };
    const Case cases[] = {
        {"tight rows", 3, 2, 9, 12, false},
        {"padded rows on both sides (GDI+ pads to 4 bytes)", 3, 3, 12, 16, false},
        {"one pixel", 1, 1, 3, 4, false},
        {"bottom-up", 5, 4, 16, 24, true},
        {"a row long enough for vector code", 37, 2, 112, 150, false},
        {"no pixels", 0, 0, 4, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> source = SourceImage(c.width, c.height, c.sourceStride);
        std::vector<uint8_t> target(static_cast<size_t>(c.targetStride) * c.height, kUntouched);
        if (c.bottomUp && c.height > 0) {
            WidenOpaqueRows(source.data() + (c.height - 1) * c.sourceStride, -c.sourceStride,
                            target.data() + (c.height - 1) * c.targetStride, -c.targetStride, c.width, c.height);
        } else {
            WidenOpaqueRows(source.data(), c.sourceStride, target.data(), c.targetStride, c.width, c.height);
        }
        for (uint32_t y = 0; y < c.height; ++y) {
            for (ptrdiff_t i = 0; i < c.targetStride; ++i) {
                const uint32_t x = static_cast<uint32_t>(i / 4);
                uint8_t expected = kUntouched;
                if (x < c.width) {
                    expected = i % 4 == 3 ? 0xFF : source[y * c.sourceStride + x * 3 + i % 4];
                }
                ASSERT_EQ(target[y * c.targetStride + i], expected) << "row " << y << " byte " << i;
            }
        }
    }
}

}  // namespace
