// Base64Decode: standard results, where decoding stops, and the fast path
// agreeing with the byte-at-a-time algorithm; Base64Encode round trips.
#include "receiver/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Decoded(std::string_view text)
{
    const std::vector<unsigned char> bytes = Base64Decode(text);
    return std::string(bytes.begin(), bytes.end());
}

// The byte-at-a-time algorithm with nothing else, as the model for the fast path.
std::vector<unsigned char> ReferenceDecode(std::string_view text)
{
    const std::string b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int32_t table[256];
    for (int32_t& v : table) {
        v = -1;
    }
    for (int32_t i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(b64[static_cast<size_t>(i)])] = i;
    }
    std::vector<unsigned char> out;
    uint32_t accumulator = 0;
    int bits = -8;
    for (char ch : text) {
        const int32_t v = table[static_cast<unsigned char>(ch)];
        if (v == -1) {
            break;
        }
        accumulator = accumulator * 64u + static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<unsigned char>((accumulator >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

TEST(Base64Decode, StandardTexts)
{
    struct Case {
        const char* text;
        const char* bytes;
    };
    // RFC 4648's vectors, padded and not: "=" ends decoding like any other stranger.
    const Case cases[] = {
        {"", ""},           {"Zg==", "f"},        {"Zg", "f"},          {"Zm8=", "fo"},
        {"Zm8", "fo"},      {"Zm9v", "foo"},      {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"},
        {"Zm9vYmE", "fooba"}, {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
        {"Z", ""},          // a lone final character gives nothing
        {"Zh", "f"},        // leftover bits that are not zero are dropped
        {"Zm9vYh", "foob"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decoded(c.text), c.bytes) << c.text;
    }
}

TEST(Base64Decode, FirstByteOutsideAlphabetEndsDecoding)
{
    const std::string stoppers[] = {
        "=", "\r", "\n", " ", "-", "_", "\\", std::string(1, '\0'), "\x80", "\xff", "\"", ".",
    };
    for (const std::string& stop : stoppers) {
        SCOPED_TRACE(testing::PrintToString(stop));
        EXPECT_EQ(Decoded("Zm9v" + stop + "YmFy"), "foo");     // at a group boundary
        EXPECT_EQ(Decoded("Zm9vYm" + stop + "Fy"), "foob");    // inside a group
        EXPECT_EQ(Decoded(stop + "Zm9v"), "");
    }
}

TEST(Base64Decode, FastPathMatchesByteAtATime)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(12345);
    for (size_t length = 0; length <= 40; ++length) {
        std::string text(length, 'A');
        for (char& ch : text) {
            ch = alphabet[random() % 64];
        }
        EXPECT_EQ(Base64Decode(text), ReferenceDecode(text)) << text;
        // A stranger at every position, including every phase of a group.
        for (size_t at = 0; at < length; ++at) {
            std::string broken = text;
            broken[at] = static_cast<char>(random() % 2 ? 0x80 + random() % 128 : "=\n-_\\ "[random() % 6]);
            ASSERT_EQ(Base64Decode(broken), ReferenceDecode(broken)) << broken;
        }
    }
    // Long random texts where strangers are rare, so the fast path does most of the work.
    for (int round = 0; round < 200; ++round) {
        std::string text(random() % 5000, 'A');
        for (char& ch : text) {
            ch = random() % 4096 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % 64];
        }
        ASSERT_EQ(Base64Decode(text), ReferenceDecode(text));
    }
}

TEST(Base64Encode, PadsAndRoundTrips)
{
    const unsigned char foobar[] = {'f', 'o', 'o', 'b', 'a', 'r'};
    const char* expected[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    for (size_t n = 0; n <= 6; ++n) {
        EXPECT_EQ(Base64Encode(foobar, n), expected[n]);
    }

    std::mt19937 random(7);
    for (size_t n = 0; n < 100; ++n) {
        std::vector<unsigned char> bytes(n);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(random());
        }
        EXPECT_EQ(Base64Decode(Base64Encode(bytes.data(), bytes.size())), bytes);
    }
}

} // namespace
