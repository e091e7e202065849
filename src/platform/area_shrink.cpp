#include "platform/area_shrink.h"

#include <algorithm>

namespace {

// A sum down a target row stays below 255 * 2^24 (a uint32); a target pixel's
// whole sum below 255 * 2^40 < 2^53, so a double holds it exactly.
constexpr uint32_t kMaxSourceSide = uint32_t(1) << 24;
constexpr uint64_t kMaxSourcePixels = uint64_t(1) << 40;

// The sum divided by the pixel's area, rounded half up. Half a unit more
// keeps the exact quotient at least 0.5 / area (>= 2^-41) from every whole
// number, far beyond the double's error here (< 2^-43), so the truncation of
// the product with the inverse is the exact rounded quotient.
uint8_t Average(const AreaShrink& s, uint64_t sum)
{
    const double v = static_cast<double>(sum + s.area / 2) + 0.5;
    return static_cast<uint8_t>(static_cast<uint32_t>(v * s.inverseArea));
}

// Sums the finished target row across and writes it.
void EmitRow(AreaShrink& s)
{
    uint8_t* out = s.target + static_cast<ptrdiff_t>(s.targetRow) * s.targetStride;
    const uint32_t* column = s.column.data();
    const uint64_t whole = s.targetWidth;  // units of a whole source column
    for (uint32_t x = 0; x < s.targetWidth; ++x) {
        const uint32_t* c = column + size_t(s.firstColumn[x]) * 4;
        const uint64_t first = s.firstWeight[x];
        uint64_t b = first * c[0], g = first * c[1], r = first * c[2], a = first * c[3];
        uint64_t wb = 0, wg = 0, wr = 0, wa = 0;
        const uint32_t n = s.wholeColumns[x];
        for (uint32_t i = 0; i < n; ++i) {
            c += 4;
            wb += c[0];
            wg += c[1];
            wr += c[2];
            wa += c[3];
        }
        b += whole * wb;
        g += whole * wg;
        r += whole * wr;
        a += whole * wa;
        if (const uint64_t last = s.lastWeight[x]; last != 0) {
            c += 4;
            b += last * c[0];
            g += last * c[1];
            r += last * c[2];
            a += last * c[3];
        }
        out[0] = Average(s, b);
        out[1] = Average(s, g);
        out[2] = Average(s, r);
        out[3] = Average(s, a);
        out += 4;
    }
}

}  // namespace

bool StartAreaShrink(AreaShrink& s, uint32_t sourceWidth, uint32_t sourceHeight, uint8_t* target,
                     ptrdiff_t targetStride, uint32_t targetWidth, uint32_t targetHeight)
{
    s = AreaShrink{};
    if (targetWidth == 0 || targetHeight == 0 || targetWidth > sourceWidth || targetHeight > sourceHeight ||
        sourceWidth > kMaxSourceSide || sourceHeight > kMaxSourceSide ||
        uint64_t(sourceWidth) * sourceHeight >= kMaxSourcePixels) {
        return false;
    }
    s.sourceWidth = sourceWidth;
    s.sourceHeight = sourceHeight;
    s.targetWidth = targetWidth;
    s.targetHeight = targetHeight;
    s.target = target;
    s.targetStride = targetStride;
    s.firstColumn.resize(targetWidth);
    s.firstWeight.resize(targetWidth);
    s.wholeColumns.resize(targetWidth);
    s.lastWeight.resize(targetWidth);
    for (uint32_t x = 0; x < targetWidth; ++x) {
        const uint64_t start = uint64_t(x) * sourceWidth;
        const uint64_t end = start + sourceWidth;
        const uint64_t first = start / targetWidth;
        const uint64_t firstEnd = (first + 1) * targetWidth;
        s.firstColumn[x] = static_cast<uint32_t>(first);
        if (firstEnd >= end) {
            // Only when the sizes are equal: one source column, all of it.
            s.firstWeight[x] = static_cast<uint32_t>(end - start);
            continue;
        }
        s.firstWeight[x] = static_cast<uint32_t>(firstEnd - start);
        s.wholeColumns[x] = static_cast<uint32_t>((end - firstEnd) / targetWidth);
        s.lastWeight[x] = static_cast<uint32_t>((end - firstEnd) % targetWidth);
    }
    const size_t n = size_t(sourceWidth) * 4;
    s.inner.assign(n, 0);
    s.carry.assign(n, 0);
    s.column.assign(n, 0);
    s.area = uint64_t(sourceWidth) * sourceHeight;
    s.inverseArea = 1.0 / static_cast<double>(s.area);
    return true;
}

void FeedAreaShrink(AreaShrink& s, const uint8_t* row)
{
    if (s.sourceRow >= s.sourceHeight) {
        return;
    }
    const size_t n = size_t(s.sourceWidth) * 4;
    const uint64_t start = uint64_t(s.sourceRow) * s.targetHeight;
    const uint64_t end = start + s.targetHeight;
    const uint64_t boundary = (uint64_t(s.targetRow) + 1) * s.sourceHeight;
    ++s.sourceRow;
    uint32_t* inner = s.inner.data();
    if (end < boundary) {
        // Wholly inside the target row: the common case, a plain add.
        for (size_t k = 0; k < n; ++k) {
            inner[k] += row[k];
        }
        return;
    }
    // The row that finishes the target row: its share goes in, the rest
    // (past the target row's lower edge) waits for the next.
    const uint32_t whole = s.targetHeight;
    const uint32_t share = static_cast<uint32_t>(boundary - start);
    const uint32_t rest = whole - share;
    uint32_t* carry = s.carry.data();
    uint32_t* column = s.column.data();
    for (size_t k = 0; k < n; ++k) {
        column[k] = whole * inner[k] + carry[k] + share * row[k];
        carry[k] = rest * row[k];
        inner[k] = 0;
    }
    EmitRow(s);
    ++s.targetRow;
}

void ShrinkPremultiplied(const uint8_t* source, ptrdiff_t sourceStride, uint32_t sourceWidth, uint32_t sourceHeight,
                         uint8_t* target, ptrdiff_t targetStride, uint32_t targetWidth, uint32_t targetHeight)
{
    AreaShrink shrink;
    if (!StartAreaShrink(shrink, sourceWidth, sourceHeight, target, targetStride, targetWidth, targetHeight)) {
        return;
    }
    for (uint32_t y = 0; y < sourceHeight; ++y) {
        FeedAreaShrink(shrink, source + static_cast<ptrdiff_t>(y) * sourceStride);
    }
}
