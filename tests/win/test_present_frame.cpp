// PresentFrame end to end on the receiver's side: Base64 text in, the current
// frame and the streaming flag out, with frames made by GDI+'s own encoders.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/shared_state.h"
#include "platform/gdiplus_boundary.h"
#include "receiver/base64.h"
#include "receiver/present_frame.h"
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

// The quadrant image with its quadrants opaque, half, quarter and fully
// transparent, as a PNG: transparency must survive into the frame.
constexpr BYTE kQuadrantAlpha[4] = {255, 128, 64, 0};
Bytes TranslucentQuadrantPng(int width, int height)
{
    Gdiplus::Bitmap image(width, height, PixelFormat32bppARGB);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int q = (y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1);
            image.SetPixel(x, y, Gdiplus::Color((Gdiplus::ARGB(kQuadrantAlpha[q]) << 24) | kQuadrantColours[q]));
        }
    }
    return Encode(image, L"image/png");
}

// A stream over a copy of the bytes, positioned at their start.
IStream* StreamOver(const Bytes& bytes)
{
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    stream->Write(bytes.data(), ULONG(bytes.size()), nullptr);
    const LARGE_INTEGER start = {};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    return stream;
}

// Every pixel, row by row, as GDI+ reads it out in 32 bpp premultiplied ARGB.
std::vector<uint32_t> PremultipliedPixels(Gdiplus::Bitmap& image)
{
    const Gdiplus::Rect all(0, 0, INT(image.GetWidth()), INT(image.GetHeight()));
    Gdiplus::BitmapData data = {};
    std::vector<uint32_t> pixels;
    if (image.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &data) != Gdiplus::Ok) {
        ADD_FAILURE() << "the pixels can't be read";
        return pixels;
    }
    for (UINT y = 0; y < data.Height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(data.Scan0) + INT(y) * data.Stride);
        pixels.insert(pixels.end(), row, row + data.Width);
    }
    image.UnlockBits(&data);
    return pixels;
}

// A stream that forwards to another and counts its references, so a test can
// see when the last holder lets go of it.
class CountingStream final : public IStream {
public:
    explicit CountingStream(IStream* inner, bool* released) : inner_(inner), released_(released) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) {
            inner_->Release();
            *released_ = true;
            delete this;
        }
        return ULONG(left);
    }
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* read) override { return inner_->Read(pv, cb, read); }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* written) override
    {
        return inner_->Write(pv, cb, written);
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        return inner_->Seek(move, origin, position);
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override { return inner_->SetSize(size); }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override
    {
        return inner_->CopyTo(to, cb, read, written);
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override { return inner_->Commit(flags); }
    HRESULT STDMETHODCALLTYPE Revert() override { return inner_->Revert(); }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override
    {
        return inner_->LockRegion(offset, cb, type);
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override
    {
        return inner_->UnlockRegion(offset, cb, type);
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override { return inner_->Stat(stat, flags); }
    // A clone would be a second stream that this one can't count.
    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }

private:
    ~CountingStream() = default;
    LONG references_ = 1;
    IStream* inner_;
    bool* released_;
};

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

    // From a fresh start, the encoded image presented as a frame's text: a
    // fatal failure where GDI+ made no bytes or no frame came of them.
    static void PresentAfresh(const Bytes& bytes, Snapshot& s)
    {
        ResetSharedState();
        ASSERT_FALSE(bytes.empty()) << "GDI+ has no encoder for this format here";

        PresentFrame(ToBase64(bytes));

        s = Current();
        ASSERT_NE(s.frame, nullptr);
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
        Snapshot s{};
        ASSERT_NO_FATAL_FAILURE(PresentAfresh(c.bytes, s));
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

TEST_F(PresentFrameTest, TheFrameIsPremultipliedArgbWithTheDecodedPixels)
{
    const auto image = QuadrantImage(37, 23);
    struct Case {
        const char* format;
        Bytes bytes;
    };
    const Case cases[] = {
        {"JPEG", Encode(*image, L"image/jpeg")},
        {"PNG with transparency", TranslucentQuadrantPng(37, 23)},
        {"GIF", QuadrantGif(37, 23)},
        {"BMP", Encode(*image, L"image/bmp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Snapshot s{};
        ASSERT_NO_FATAL_FAILURE(PresentAfresh(c.bytes, s));
        EXPECT_EQ(s.frame->GetPixelFormat(), PixelFormat32bppPARGB);
        // The same bytes decoded straight from a stream by GDI+ itself: the
        // frame holds exactly those pixels, none scaled, moved or flattened.
        IStream* stream = StreamOver(c.bytes);
        Gdiplus::Bitmap decoded(stream, FALSE);
        stream->Release();
        ASSERT_EQ(decoded.GetLastStatus(), Gdiplus::Ok);
        EXPECT_EQ(s.width, decoded.GetWidth());
        EXPECT_EQ(s.height, decoded.GetHeight());
        const std::vector<uint32_t> want = PremultipliedPixels(decoded);
        EXPECT_EQ(PremultipliedPixels(*s.frame), want);
    }

    // The translucent quadrants kept their alpha.
    ResetSharedState();
    PresentFrame(ToBase64(TranslucentQuadrantPng(40, 20)));
    const Snapshot s = Current();
    ASSERT_NE(s.frame, nullptr);
    const int centres[4][2] = {{10, 5}, {30, 5}, {10, 15}, {30, 15}};
    for (int q = 0; q < 4; ++q) {
        Gdiplus::Color pixel;
        ASSERT_EQ(s.frame->GetPixel(centres[q][0], centres[q][1], &pixel), Gdiplus::Ok);
        EXPECT_EQ(pixel.GetAlpha(), kQuadrantAlpha[q]) << "quadrant " << q;
    }
}

TEST_F(PresentFrameTest, TheStreamIsReleasedOnceTheFrameIsReady)
{
    const auto image = QuadrantImage(64, 48);
    const Bytes formats[] = {Encode(*image, L"image/jpeg"), Encode(*image, L"image/png")};
    for (const Bytes& bytes : formats) {
        // A bitmap decoded from a stream holds on to it: the counting stream
        // sees that, or the case below would prove nothing.
        bool released = false;
        IStream* stream = new CountingStream(StreamOver(bytes), &released);
        Gdiplus::Bitmap* decoded = CreateFrameFromStream(stream);
        stream->Release();
        ASSERT_NE(decoded, nullptr);
        EXPECT_FALSE(released) << "the stream-backed bitmap dropped its stream";
        DestroyFrame(decoded);
        EXPECT_TRUE(released);

        // The frame to be handed over needs nothing of the stream: once the
        // caller lets go, the stream and its memory are gone, before any paint.
        released = false;
        stream = new CountingStream(StreamOver(bytes), &released);
        Gdiplus::Bitmap* frame = FrameFromStream(stream);
        stream->Release();
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(released) << "the frame still holds its stream";
        Gdiplus::Color pixel;
        EXPECT_EQ(frame->GetPixel(63 - 8, 47 - 6, &pixel), Gdiplus::Ok);
        EXPECT_LE(ChannelDistance(RgbOfArgb(pixel.GetValue()), kQuadrantColours[3]), 40);
        EXPECT_EQ(NewLiveFrames(), 1);
        DestroyFrame(frame);
    }
}

}  // namespace
