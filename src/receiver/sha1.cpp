// A small one-shot SHA-1 over a byte buffer.
#include "receiver/sha1.h"

#include <cstdint>
#include <cstring>

namespace {

uint32_t Rotl(uint32_t x, int s)
{
    // Callers pass only 1, 5 and 30; with s at 0 the right shift would be by 32, which is
    // undefined for a 32-bit value.
    return (x << s) | (x >> (32 - s));
}

void Sha1Block(uint32_t h[5], const unsigned char block[64])
{
    uint32_t w[80];
    // The first 16 schedule words are the block's bytes read four at a time, most significant byte
    // first.
    for (int t = 0; t < 16; ++t) {
        w[t] = (static_cast<uint32_t>(block[4 * t]) << 24) | (static_cast<uint32_t>(block[4 * t + 1]) << 16) |
               (static_cast<uint32_t>(block[4 * t + 2]) << 8) | static_cast<uint32_t>(block[4 * t + 3]);
    }
    // Each later word is the XOR of four earlier ones rotated left by one, giving 80 words for the
    // 80 steps.
    for (int t = 16; t < 80; ++t) {
        w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    }

    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        uint32_t k;
        // Four stretches of 20 steps, each with its own mixing function of b, c and d and its own
        // constant.
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t temp = Rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    // Adding the block's result into the running state makes each block's output depend on every
    // block before it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

} // namespace

void Sha1(const void* data, size_t n, unsigned char digest[20])
{
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    const unsigned char* p = static_cast<const unsigned char*>(data);

    size_t done = 0;
    for (; done + 64 <= n; done += 64) {
        Sha1Block(h, p + done);
    }

    // Last one or two blocks: the tail, the 0x80 marker, zeros, the bit length.
    unsigned char tail[128] = {};
    // rest is at most 63, so the marker at tail[rest] always fits inside the 128 bytes.
    const size_t rest = n - done;
    if (rest > 0) {
        std::memcpy(tail, p + done, rest);
    }
    tail[rest] = 0x80;
    // The bit length takes the last 8 bytes. With rest 55 the marker sits at 55 and the length at
    // 56 to 63, one block; with rest 56 there is no room left, so a second block is used and the
    // length goes at 120 to 127. An empty input gives rest 0 and one block.
    const size_t tailLength = rest < 56 ? 64 : 128;
    const uint64_t bitLength = static_cast<uint64_t>(n) * 8u;
    for (int i = 0; i < 8; ++i) {
        // Big-endian: the lowest byte of the length goes last.
        tail[tailLength - 1 - static_cast<size_t>(i)] = static_cast<unsigned char>(bitLength >> (8 * i));
    }
    Sha1Block(h, tail);
    if (tailLength == 128) {
        Sha1Block(h, tail + 64);
    }

    for (int i = 0; i < 5; ++i) {
        // Each state word is written out most significant byte first.
        digest[4 * i] = static_cast<unsigned char>(h[i] >> 24);
        digest[4 * i + 1] = static_cast<unsigned char>(h[i] >> 16);
        digest[4 * i + 2] = static_cast<unsigned char>(h[i] >> 8);
        digest[4 * i + 3] = static_cast<unsigned char>(h[i]);
    }
}
