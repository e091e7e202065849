#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receiver/image_header.h"

namespace {

using Bytes = std::vector<unsigned char>;

void PutBe32(Bytes& b, uint32_t v) { for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s)); }
void PutLe16(Bytes& b, uint32_t v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); }
void PutLe32(Bytes& b, uint32_t v) { PutLe16(b, v & 0xFFFF); PutLe16(b, v >> 16); }

Bytes PngHeader(uint32_t w, uint32_t h)
{
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    PutBe32(b, 13);
    b.insert(b.end(), {'I', 'H', 'D', 'R'});
    PutBe32(b, w);
    PutBe32(b, h);
    b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});  // depth, colour type, ..., crc
    return b;
}

// SOI, an APP0 segment, then a start-of-frame with the given marker.
Bytes JpegHeader(unsigned char sof, uint32_t w, uint32_t h)
{
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    b.insert(b.end(), {0xFF, sof, 0x00, 0x11, 8});
    b.push_back(static_cast<unsigned char>(h >> 8));
    b.push_back(static_cast<unsigned char>(h));
    b.push_back(static_cast<unsigned char>(w >> 8));
    b.push_back(static_cast<unsigned char>(w));
    b.insert(b.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    return b;
}

Bytes GifHeader(uint32_t w, uint32_t h)
{
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    PutLe16(b, w);
    PutLe16(b, h);
    b.insert(b.end(), {0, 0, 0});
    return b;
}

Bytes BmpHeader(uint32_t dibSize, int32_t w, int32_t h)
{
    Bytes b = {'B', 'M'};
    PutLe32(b, 0);
    PutLe32(b, 0);
    PutLe32(b, 54);
    PutLe32(b, dibSize);
    if (dibSize == 12) {
        PutLe16(b, static_cast<uint32_t>(w));
        PutLe16(b, static_cast<uint32_t>(h));
        PutLe32(b, 0);
    } else {
        PutLe32(b, static_cast<uint32_t>(w));
        PutLe32(b, static_cast<uint32_t>(h));
    }
    return b;
}

Bytes Cut(Bytes b, size_t n) { b.resize(n); return b; }

struct Case {
    const char* name;
    Bytes bytes;
    bool known;
    uint32_t width;
    uint32_t height;
};

TEST(DeclaredImageSize, ReadsEachFormatAndRefusesWhatItCannotRead)
{
    Bytes sosFirst = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 0xFF, 0xC0, 0, 0x11, 8, 0, 10, 0, 10};
    Bytes fill = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xC2, 0x00, 0x11, 8, 0x02, 0xD0, 0x05, 0x00};
    const std::vector<Case> cases = {
        {"png", PngHeader(1280, 720), true, 1280, 720},
        {"png bomb", PngHeader(30000, 30000), true, 30000, 30000},
        {"png cut in IHDR", Cut(PngHeader(1, 1), 20), false, 0, 0},
        {"jpeg baseline after APP0", JpegHeader(0xC0, 1920, 1080), true, 1920, 1080},
        {"jpeg progressive", JpegHeader(0xC2, 65535, 65535), true, 65535, 65535},
        {"jpeg fill bytes before SOF", fill, true, 1280, 720},
        {"jpeg huffman table is no SOF", Cut(JpegHeader(0xC4, 5, 5), 24), false, 0, 0},
        {"jpeg scan before any SOF", sosFirst, false, 0, 0},
        // Decoders skip a stray byte before a marker, so the size behind it counts.
        {"jpeg stray byte before SOF", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x00, 0xFF, 0xC0, 0x00, 0x11, 8,
                                             0x2E, 0xE0, 0x2E, 0xE0}, true, 12000, 12000},
        {"jpeg cut in SOF", Cut(JpegHeader(0xC0, 5, 5), 25), false, 0, 0},
        {"gif", GifHeader(320, 240), true, 320, 240},
        {"bmp", BmpHeader(40, 640, 480), true, 640, 480},
        {"bmp top-down", BmpHeader(40, 640, -480), true, 640, 480},
        {"bmp core header", BmpHeader(12, 100, 50), true, 100, 50},
        {"bmp cut", Cut(BmpHeader(40, 640, 480), 20), false, 0, 0},
        {"not an image", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, false, 0, 0},
        {"empty", Bytes{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeclaredSize s = DeclaredImageSize(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(s.known, c.known);
        if (c.known) {
            EXPECT_EQ(s.width, c.width);
            EXPECT_EQ(s.height, c.height);
        }
    }
}

TEST(FramePixelsAllowed, LimitIsSixtyFourMegapixels)
{
    EXPECT_TRUE(FramePixelsAllowed(1920, 1080));
    EXPECT_TRUE(FramePixelsAllowed(8192, 8192));
    EXPECT_FALSE(FramePixelsAllowed(8193, 8192));
    EXPECT_FALSE(FramePixelsAllowed(30000, 30000));
    EXPECT_FALSE(FramePixelsAllowed(0xFFFFFFFFu, 0xFFFFFFFFu));
}

}  // namespace
