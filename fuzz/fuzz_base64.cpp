// Base64Decode against the plain one-character-at-a-time decoder it must match.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "receiver/base64.h"

namespace {

// Decodes until the first character outside the alphabet, so '=' ends the output, and drops
// leftover bits that never fill a byte.
std::vector<unsigned char> Reference(std::string_view text)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int table[256];
    for (int& t : table) {
        t = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = i;
    }
    std::vector<unsigned char> out;
    uint32_t acc = 0;
    // Starting at -8 delays the first byte to the second character: 12 bits give bits 4, so the
    // top 8 come out and 4 stay pending.
    int bits = -8;
    for (char ch : text) {
        const int v = table[static_cast<unsigned char>(ch)];
        if (v == -1) {
            break;
        }
        // Unsigned wrap is harmless because only the low pending bits are ever read.
        acc = acc * 64 + static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(input), size);
    // Aborting makes the fuzzer record any input where the two decoders disagree.
    if (Base64Decode(text) != Reference(text)) {
        std::abort();
    }
    return 0;
}
