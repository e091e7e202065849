#include "platform/opaque_rows.h"

void WidenOpaqueRows(const uint8_t* source, ptrdiff_t sourceStride, uint8_t* target, ptrdiff_t targetStride,
                     uint32_t width, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = source + static_cast<ptrdiff_t>(y) * sourceStride;
        uint8_t* out = target + static_cast<ptrdiff_t>(y) * targetStride;
        // Byte by byte: rows need not be aligned, and the compiler vectorises it.
        for (uint32_t x = 0; x < width; ++x) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 0xFF;
            in += 3;
            out += 4;
        }
    }
}
