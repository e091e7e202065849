// The marker: six blocks in a row near the frame's top-left corner, each one
// of the eight corners of the RGB cube, so JPEG and scaling can blur their
// edges but not their centres. Blocks 0-4 are the sequence number in base 8
// (low digit first); block 5 is a check digit, so the background (all dark),
// the pairing screen or a half-updated row does not pass for a frame. Drawn
// into each frame by runs.cpp, read back from the screen by screen_probe.cpp.
#pragma once

#include <cstdint>
#include <vector>

constexpr int kDigits = 5;
constexpr int kBlocks = kDigits + 1;
constexpr uint32_t kSeqModulus = 1u << (3 * kDigits);

// Draws the marker of `seq` into a frame's RGB (rows top down, 3 bytes a pixel).
void DrawMarker(std::vector<unsigned char>& rgb, int width, uint64_t seq);

// Where the probe looks: three points across each block's middle, in window
// coordinates, for a frame of iw x ih fitted into a w x h client area as the
// receiver fits it.
struct ProbeLayout {
    int row = 0;
    int left = 0, width = 0;          // the span read from that row
    int points[kBlocks][3] = {};      // x of each sample, relative to left
};

ProbeLayout LayoutFor(int clientW, int clientH, int iw, int ih);

// The sequence number in the pixels (0xRRGGBB) sampled at a layout's points,
// or -1 when they hold no valid marker.
long ReadMarker(const unsigned long pixels[kBlocks][3]);
