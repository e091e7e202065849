// PresentFrame end to end on the receiver's side: Base64 text in, the current
// frame and the streaming flag out, with frames made by GDI+'s own encoders.
#include <gtest/gtest.h>

#include <string>

#include "app/shared_state.h"
#include "platform/gdiplus_boundary.h"
#include "receiver/base64.h"
#include "receiver/receiver_thread.h"
#include "win_support.h"

using namespace wintest;

namespace {

std::string ToBase64(const Bytes& bytes, size_t count)
{
    return Base64Encode(bytes.data(), count);
}
std::string ToBase64(const Bytes& bytes) { return ToBase64(bytes, bytes.size()); }

Bytes QuadrantPng(int width, int height)
{
    return Encode(*QuadrantImage(width, height), L"image/png");
}

class PresentFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSharedState();
        liveBefore_ = LiveFrameCount();
    }
    void TearDown() override { ResetSharedState(); }

    // Frames made during this case and not yet destroyed.
    long NewLiveFrames() const { return LiveFrameCount() - liveBefore_; }

    struct Snapshot {
        Gdiplus::Bitmap* frame;
        bool streaming;
        UINT width, height;
    };
    static Snapshot Current()
    {
        EnterCriticalSection(&g_frameCs);
        Snapshot s{g_currentFrame, g_isStreaming, 0, 0};
        if (s.frame != nullptr) {
            s.width = s.frame->GetWidth();
            s.height = s.frame->GetHeight();
        }
        LeaveCriticalSection(&g_frameCs);
        return s;
    }

private:
    long liveBefore_ = 0;
};

TEST_F(PresentFrameTest, EachImageFormatBecomesTheCurrentFrame)
{
    // Odd sizes: a swapped or rounded dimension shows.
    const auto image = QuadrantImage(37, 23);
    struct Case {
        const char* format;
        Bytes bytes;
        int width, height;
        int tolerance;  // JPEG shifts colours a little
    };
    const Case cases[] = {
        {"PNG", Encode(*image, L"image/png"), 37, 23, 0},
        {"JPEG", Encode(*image, L"image/jpeg"), 37, 23, 40},
        {"BMP", Encode(*image, L"image/bmp"), 37, 23, 0},
        {"GIF", QuadrantGif(37, 23), 37, 23, 0},
        {"GIF of one pixel, a few dozen bytes", QuadrantGif(1, 1), 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ResetSharedState();
        ASSERT_FALSE(c.bytes.empty()) << "GDI+ has no encoder for this format here";

        PresentFrame(ToBase64(c.bytes));

        const Snapshot s = Current();
        ASSERT_NE(s.frame, nullptr);
        EXPECT_TRUE(s.streaming);
        EXPECT_EQ(s.width, UINT(c.width));
        EXPECT_EQ(s.height, UINT(c.height));
        EXPECT_EQ(NewLiveFrames(), 1);
        // The bottom-right quadrant, away from where JPEG blurs the borders.
        Gdiplus::Color pixel;
        const int x = c.width - 1 - c.width / 8, y = c.height - 1 - c.height / 8;
        ASSERT_EQ(s.frame->GetPixel(x, y, &pixel), Gdiplus::Ok);
        EXPECT_LE(ChannelDistance(RgbOfArgb(pixel.GetValue()), kQuadrantColours[3]), c.tolerance)
            << std::hex << pixel.GetValue();
    }
}

TEST_F(PresentFrameTest, UnusableTextLeavesTheFrameAndTheFlagAsTheyWere)
{
    const Bytes png = QuadrantPng(64, 48);
    const std::string whole = ToBase64(png);
    std::string brokenIntoLines;
    for (size_t i = 0; i < whole.size(); i += 76) {
        brokenIntoLines += whole.substr(i, 76) + "\r\n";
    }
    const std::string notAnImage = "this is plain text, not an image";

    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"empty text", ""},
        {"a single Base64 character", whole.substr(0, 1)},
        {"first byte outside the alphabet", "=" + whole},
        {"bytes that are no image", Base64Encode(reinterpret_cast<const unsigned char*>(notAnImage.data()), notAnImage.size())},
        {"PNG signature and header only", ToBase64(png, 33)},
        {"PNG cut in half", ToBase64(png, png.size() / 2)},
        {"PNG broken into lines: only the first line reaches the decoder", brokenIntoLines},
    };

    for (bool afterAGoodFrame : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (afterAGoodFrame ? ", after a good frame" : ", before any frame"));
            ResetSharedState();
            if (afterAGoodFrame) {
                PresentFrame(ToBase64(QuadrantPng(10, 10)));
            }
            const Snapshot before = Current();
            const long liveBefore = NewLiveFrames();

            PresentFrame(c.text);

            const Snapshot after = Current();
            EXPECT_EQ(after.frame, before.frame);
            EXPECT_EQ(after.streaming, before.streaming);
            EXPECT_EQ(after.streaming, afterAGoodFrame);
            EXPECT_EQ(NewLiveFrames(), liveBefore) << "a dropped frame is destroyed, not kept";
        }
    }
}

TEST_F(PresentFrameTest, EachHandOverDestroysThePreviousFrameOnce)
{
    const int widths[] = {10, 20, 30};
    Gdiplus::Bitmap* previous = nullptr;
    for (int width : widths) {
        SCOPED_TRACE(testing::Message() << "frame " << width << " wide");
        PresentFrame(ToBase64(QuadrantPng(width, 8)));
        const Snapshot s = Current();
        ASSERT_NE(s.frame, nullptr);
        EXPECT_NE(s.frame, previous);
        EXPECT_EQ(s.width, UINT(width));
        // The first hand-over destroys nothing; each later one exactly the previous frame.
        EXPECT_EQ(NewLiveFrames(), 1);
        previous = s.frame;
    }
}

TEST_F(PresentFrameTest, PaddedAndUnpaddedTextGiveTheSameFrame)
{
    // A PNG decoder ignores bytes after the image's end, so trailing zeros
    // set the length, and with it the padding, without changing the image.
    struct Case {
        const char* name;
        size_t lengthMod3;
        const char* padding;
    };
    const Case cases[] = {
        {"one padding character", 2, "="},
        {"two padding characters", 1, "=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes png = QuadrantPng(33, 17);
        while (png.size() % 3 != c.lengthMod3) {
            png.push_back(0);
        }
        const std::string padded = ToBase64(png);
        const std::string unpadded = padded.substr(0, padded.find('='));
        ASSERT_EQ(padded, unpadded + c.padding);

        for (const std::string* text : {&padded, &unpadded}) {
            ResetSharedState();
            PresentFrame(*text);
            const Snapshot s = Current();
            ASSERT_NE(s.frame, nullptr) << (text == &padded ? "padded" : "unpadded");
            EXPECT_EQ(s.width, 33u);
            EXPECT_EQ(s.height, 17u);
        }
    }
}

}  // namespace
