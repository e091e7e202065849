// SHA-1 against the FIPS 180 test vectors, plus lengths at the padding boundaries.
#include "receiver/sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Hashes the message with Sha1 into a 20-byte digest and writes each byte as two lower-case hex
// digits, giving the 40-character form the expected digests are written in.
std::string Sha1Hex(const std::string& message)
{
    unsigned char digest[20];
    Sha1(message.data(), message.size(), digest);
    std::string hex;
    // Room for two hex digits plus the terminating zero that snprintf always writes, which is why
    // sizeof two is 3.
    char two[3];
    for (unsigned char b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// The 55- and 64-byte cases sit either side of the padding boundary: SHA-1 appends one 0x80 byte
// and an 8-byte length, so 55 + 1 + 8 = 64 still fits one block, while 64 bytes of message need a
// second block that holds nothing but padding.
TEST(Sha1, KnownDigests)
{
    struct Case {
        const char* name;
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"448 bits, length spills into a second block",
         "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"896 bits", "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {"55 bytes, last that pads in one block", std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {"64 bytes, padding block alone", std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {"a million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sha1Hex(c.message), c.digest) << c.name;
    }
}

} // namespace
