// Shared by the fuzz targets: a property check that stops the run, and a way
// for the input to choose how its bytes are cut into receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

// A broken property is a crash, so libFuzzer keeps the input.
inline void Check(bool ok)
{
    if (!ok) {
        std::abort();
    }
}

// The first byte seeds the cut lengths; the rest is the data.

struct FuzzPieces {
    const uint8_t* data;
    size_t size;
    std::vector<size_t> cuts;  // lengths of the receives, summing to size
};

inline FuzzPieces SplitFuzzInput(const uint8_t* input, size_t size)
{
    FuzzPieces p{input, 0, {}};
    if (size == 0) {
        return p;
    }
    uint32_t seed = input[0] * 2654435761u + 1;
    p.data = input + 1;
    p.size = size - 1;
    size_t left = p.size;
    while (left > 0) {
        seed = seed * 1103515245u + 12345u;
        // Mostly short pieces, now and then a long one, as TCP delivers.
        const size_t piece = (seed >> 16) % 8 == 0 ? 1 + (seed >> 8) % 4096 : 1 + (seed >> 16) % 17;
        const size_t take = piece < left ? piece : left;
        p.cuts.push_back(take);
        left -= take;
    }
    return p;
}
