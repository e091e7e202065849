// Base64Decode (the frame decoder's byte-at-a-time algorithm, with a 4-character
// fast path giving identical results) and Base64Encode.
#include "receiver/base64.h"

#include <cstdint>
#include <cstring>

std::vector<unsigned char> Base64Decode(std::string_view text)
{
    // Function-local static: built once, safe against concurrent first calls.
    static const std::string b64 =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    int32_t table[256];
    for (int32_t& entry : table) {
        entry = -1;
    }
    for (int32_t i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(b64[static_cast<size_t>(i)])] = i;
    }

    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();

    // At most 3 bytes per 4 characters, plus 2 for a final partial group (which
    // also leaves room for the fast path's fourth byte).
    std::vector<unsigned char> out(n / 4 * 3 + 2);
    unsigned char* o = out.data();

    // Fast path: whole groups of four alphabet characters. Each group's output
    // depends on that group alone, so the byte loop below can take over at any
    // group boundary with a fresh accumulator and bit count.
    size_t i = 0;
    while (i + 4 <= n) {
        const int32_t a = table[in[i]];
        const int32_t b = table[in[i + 1]];
        const int32_t c = table[in[i + 2]];
        const int32_t d = table[in[i + 3]];
        if ((a | b | c | d) < 0) {
            break;
        }
        // Four bytes stored for three: one memcpy is much faster than three
        // byte stores. The fourth is overwritten by the next output byte or
        // cut off by the final resize; the output has room for it.
        const uint32_t group = (static_cast<uint32_t>(a) << 26) | (static_cast<uint32_t>(b) << 20) |
                               (static_cast<uint32_t>(c) << 14) | (static_cast<uint32_t>(d) << 8);
        const unsigned char bytes[4] = {static_cast<unsigned char>(group >> 24),
                                        static_cast<unsigned char>(group >> 16),
                                        static_cast<unsigned char>(group >> 8), 0};
        std::memcpy(o, bytes, 4);
        o += 3;
        i += 4;
    }

    uint32_t accumulator = 0;
    int bits = -8;
    for (; i < n; ++i) {
        const int32_t v = table[in[i]];
        if (v == -1) {
            break;
        }
        accumulator = accumulator * 64u + static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 0) {
            *o++ = static_cast<unsigned char>(accumulator >> bits);
            bits -= 8;
        }
    }

    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

std::string Base64Encode(const unsigned char* data, size_t n)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t group = (static_cast<uint32_t>(data[i]) << 16) |
                               (static_cast<uint32_t>(data[i + 1]) << 8) | data[i + 2];
        out.push_back(alphabet[(group >> 18) & 63]);
        out.push_back(alphabet[(group >> 12) & 63]);
        out.push_back(alphabet[(group >> 6) & 63]);
        out.push_back(alphabet[group & 63]);
    }
    if (i < n) {
        const bool two = i + 1 < n;
        const uint32_t group = (static_cast<uint32_t>(data[i]) << 16) |
                               (two ? static_cast<uint32_t>(data[i + 1]) << 8 : 0u);
        out.push_back(alphabet[(group >> 18) & 63]);
        out.push_back(alphabet[(group >> 12) & 63]);
        out.push_back(two ? alphabet[(group >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}
