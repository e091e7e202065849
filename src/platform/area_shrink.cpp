#include "platform/area_shrink.h"

#include <algorithm>

namespace {

// Sums down a target row stay below 255 * 2^16 < 2^24 (exact in a float); a
// target pixel's whole sum below 255 * 2^40 < 2^53 (exact in a double).
constexpr uint32_t kMaxSourceWidth = uint32_t(1) << 24;
constexpr uint32_t kMaxSourceHeight = uint32_t(1) << 16;
constexpr uint64_t kMaxSourcePixels = uint64_t(1) << 40;

// The sum divided by the pixel's area, rounded half up. Half a unit more
// keeps the exact quotient at least 0.5 / area (>= 2^-41) from every whole
// number, far beyond the double's error here (< 2^-43), so truncating the
// product with the inverse gives the exact rounded quotient.
inline uint8_t Average(double sum, double rounding, double inverseArea)
{
    return static_cast<uint8_t>(static_cast<int>((sum + rounding) * inverseArea));
}

// Sums the finished target row across and writes it; a source of three
// channels is opaque.
template <int Channels>
void EmitRow(AreaShrink& s)
{
    uint8_t* out = s.target + static_cast<ptrdiff_t>(s.targetRow) * s.targetStride;
    const float* column = s.column.data();
    const uint32_t* firstColumn = s.firstColumn.data();
    const uint32_t* firstWeight = s.firstWeight.data();
    const uint32_t* wholeColumns = s.wholeColumns.data();
    const uint32_t* lastWeight = s.lastWeight.data();
    // Copies: stores through `out` could alias anything a pointer reaches.
    const double whole = s.targetWidth;  // units of a whole source column
    const double rounding = s.rounding;
    const double inverseArea = s.inverseArea;
    const uint32_t width = s.targetWidth;
    for (uint32_t x = 0; x < width; ++x) {
        // Channel by channel in small arrays, which compilers keep in vector
        // registers two or four lanes at a time.
        const float* c = column + size_t(firstColumn[x]) * Channels;
        const double first = firstWeight[x];
        double sum[Channels];
        for (int k = 0; k < Channels; ++k) {
            sum[k] = first * c[k];
        }
        float inside[Channels] = {};  // whole numbers below 2^24: exact
        const uint32_t n = wholeColumns[x];
        for (uint32_t i = 0; i < n; ++i) {
            c += Channels;
            for (int k = 0; k < Channels; ++k) {
                inside[k] += c[k];
            }
        }
        // The column after the whole ones; its weight is 0 when the target
        // column ends on a source edge, and then it may lie past the row's
        // end: read only what is inside.
        const double last = lastWeight[x];
        const float* after = last != 0 ? c + Channels : c;
        for (int k = 0; k < Channels; ++k) {
            const double v = sum[k] + whole * inside[k] + last * after[k];
            out[k] = Average(v, rounding, inverseArea);
        }
        if constexpr (Channels == 3) {
            out[3] = 0xFF;
        }
        out += 4;
    }
}

}  // namespace

bool StartAreaShrink(AreaShrink& s, uint32_t sourceWidth, uint32_t sourceHeight, uint8_t* target,
                     ptrdiff_t targetStride, uint32_t targetWidth, uint32_t targetHeight, ShrinkSource source)
{
    s = AreaShrink{};
    if (targetWidth == 0 || targetHeight == 0 || targetWidth > sourceWidth || targetHeight > sourceHeight ||
        sourceWidth > kMaxSourceWidth || sourceHeight > kMaxSourceHeight ||
        uint64_t(sourceWidth) * sourceHeight >= kMaxSourcePixels) {
        return false;
    }
    s.channels = source == ShrinkSource::kOpaqueRgb ? 3 : 4;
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
    const size_t n = size_t(sourceWidth) * s.channels;
    s.inner.assign(n, 0.0f);
    s.carry.assign(n, 0.0f);
    s.column.assign(n, 0.0f);
    const uint64_t area = uint64_t(sourceWidth) * sourceHeight;
    s.inverseArea = 1.0 / static_cast<double>(area);
    s.rounding = static_cast<double>(area / 2) + 0.5;
    return true;
}

void FeedAreaShrink(AreaShrink& s, const uint8_t* row)
{
    if (s.sourceRow >= s.sourceHeight) {
        return;
    }
    const size_t n = size_t(s.sourceWidth) * s.channels;
    const uint64_t start = uint64_t(s.sourceRow) * s.targetHeight;
    const uint64_t end = start + s.targetHeight;
    const uint64_t boundary = (uint64_t(s.targetRow) + 1) * s.sourceHeight;
    ++s.sourceRow;
    float* inner = s.inner.data();
    if (end < boundary) {
        // Wholly inside the target row: the common case, a plain add.
        for (size_t k = 0; k < n; ++k) {
            inner[k] += row[k];
        }
        return;
    }
    // The row that finishes the target row: its share goes in, the rest
    // (past the target row's lower edge) waits for the next.
    const auto whole = static_cast<float>(s.targetHeight);
    const auto share = static_cast<float>(boundary - start);
    const float rest = whole - share;
    float* carry = s.carry.data();
    float* column = s.column.data();
    for (size_t k = 0; k < n; ++k) {
        const float v = row[k];
        column[k] = whole * inner[k] + carry[k] + share * v;
        carry[k] = rest * v;
        inner[k] = 0.0f;
    }
    if (s.channels == 3) {
        EmitRow<3>(s);
    } else {
        EmitRow<4>(s);
    }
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
