// Shrinking a picture of premultiplied ARGB pixels (or opaque RGB ones) by
// area average into premultiplied ARGB, fed one source row at a time so that
// it can ride along with another pass over the rows. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Each target pixel is the average of the source area it covers, edge pixels
// counted by the fraction of them that lies inside, rounded to nearest. Every
// source pixel counts, so thin strokes thin out instead of dropping out, and a
// picture of one colour keeps that colour exactly. Averaging premultiplied
// values weighs each colour by its alpha, as compositing does.
//
// Positions are kept in whole units: a source column is targetWidth units
// wide, a target column sourceWidth units (rows alike), so every weight is an
// exact integer and a target pixel's weights add up to sourceWidth *
// sourceHeight. Source rows are added up first, plainly while a row lies
// wholly inside one target row; each target row is then summed across once.
enum class ShrinkSource {
    kPremultipliedArgb,  // B, G, R, A bytes per pixel, colours premultiplied
    kOpaqueRgb,          // B, G, R bytes per pixel; alpha 255 throughout
};

struct AreaShrink {
    uint32_t channels = 0;  // bytes per source pixel: 4, or 3 for opaque RGB
    uint32_t sourceWidth = 0, sourceHeight = 0;
    uint32_t targetWidth = 0, targetHeight = 0;
    uint8_t* target = nullptr;   // B, G, R, A bytes per pixel
    ptrdiff_t targetStride = 0;  // bytes from one target row to the next
    // Per target column: its first source column and the units that column
    // gives it, then the whole source columns after it, then the units of the
    // column after those (0 when the target column ends on a source edge).
    std::vector<uint32_t> firstColumn, firstWeight, wholeColumns, lastWeight;
    // Sums down a target row are whole numbers below 255 * 2^16 < 2^24, so
    // floats hold them exactly (and vector units add floats fastest).
    std::vector<float> inner;   // plain sums of the rows wholly inside the target row under way
    std::vector<float> carry;   // the part of the row before them that falls into it, weighted
    std::vector<float> column;  // the target row under way summed down, per source column and channel
    uint32_t sourceRow = 0;     // source rows fed so far
    uint32_t targetRow = 0;     // target rows written so far
    double inverseArea = 0;     // 1 / units in one target pixel
    double rounding = 0;        // half a target pixel's units, and half a unit (see Average)
};

// Sets the shrink up for a source of the given size into the target buffer.
// False, and nothing to feed, unless 1 <= target side <= source side in each
// direction, sourceWidth <= 2^24, sourceHeight <= 2^16 and sourceWidth *
// sourceHeight < 2^40 (so sums stay exact).
bool StartAreaShrink(AreaShrink& shrink, uint32_t sourceWidth, uint32_t sourceHeight, uint8_t* target,
                     ptrdiff_t targetStride, uint32_t targetWidth, uint32_t targetHeight,
                     ShrinkSource source = ShrinkSource::kPremultipliedArgb);

// Feeds the next source row: sourceWidth pixels in the source's format. Target rows are written as soon as every source row under
// them has been fed; after the last source row the whole target is written.
// Rows beyond sourceHeight are ignored.
void FeedAreaShrink(AreaShrink& shrink, const uint8_t* row);

// The whole picture at once. Strides may be negative (bottom-up images).
// Does nothing when StartAreaShrink would refuse the sizes.
void ShrinkPremultiplied(const uint8_t* source, ptrdiff_t sourceStride, uint32_t sourceWidth, uint32_t sourceHeight,
                         uint8_t* target, ptrdiff_t targetStride, uint32_t targetWidth, uint32_t targetHeight);
