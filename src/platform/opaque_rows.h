// Widening opaque 24-bit pixel rows to 32 bits, for the frame copy. Pure.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies `height` rows of `width` pixels stored as B, G, R bytes into rows of
// B, G, R, A bytes with A = 255. For an opaque pixel, premultiplied and straight
// ARGB are the same bytes, so the result is also valid premultiplied ARGB.
// Strides are in bytes between row starts and may include padding (or be
// negative, for bottom-up images); the buffers must not overlap.
void WidenOpaqueRows(const uint8_t* source, ptrdiff_t sourceStride, uint8_t* target, ptrdiff_t targetStride,
                     uint32_t width, uint32_t height);
