// Finding the pair request and the image field: in a whole message, and in
// raw text cut into chunks at any boundary.
#include "receiver/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(ScanMessage, Outcomes)
{
    struct Case {
        const char* name;
        std::string msg;
        ScanKind kind;
        std::string image; // for Image
    };
    const Case cases[] = {
        {"pair request", R"({"type":"pair","data":{"code":"123456"}})", ScanKind::Pair, ""},
        {"pair without a code", R"({"type":"pair"})", ScanKind::Pair, ""},
        {"just the pair pattern", R"("type":"pair")", ScanKind::Pair, ""},
        {"blank after the colon", R"({"type": "pair"})", ScanKind::Nothing, ""},
        {"capital key", R"({"Type":"pair"})", ScanKind::Nothing, ""},
        {"two pairs: one outcome", R"({"type":"pair"}{"type":"pair"})", ScanKind::Pair, ""},
        {"pair wins over a frame", R"({"type":"frame","image":"QUJD"}{"type":"pair"})", ScanKind::Pair, ""},
        {"frame", R"({"type":"frame","image":"QUJD","w":1})", ScanKind::Image, "QUJD"},
        {"empty image", R"({"image":""})", ScanKind::Image, ""},
        {"only the pattern and the quote", R"("image":"")", ScanKind::Image, ""},
        {"pattern at the very end", R"({"image":")", ScanKind::Nothing, ""},
        {"no closing quote", R"({"image":"QUJD)", ScanKind::Nothing, ""},
        {"frame without an image field", R"({"type":"frame","data":"QUJD"})", ScanKind::Nothing, ""},
        {"blank after the colon in the image key", R"({"image": "QUJD"})", ScanKind::Nothing, ""},
        {"two frames: the first", R"({"image":"AAAA"}{"image":"BBBB"})", ScanKind::Image, "AAAA"},
        {"zero bytes are ordinary", "\x81\0\0{\"image\":\"Q\0J\"}"s, ScanKind::Image, "Q\0J"s},
        {"text runs up to the first quote", R"({"image":"QU\"JD"})", ScanKind::Image, "QU\\"},
        {"empty", "", ScanKind::Nothing, ""},
    };
    for (const Case& c : cases) {
        const ScanResult r = ScanMessage(c.msg);
        EXPECT_EQ(r.kind, c.kind) << c.name;
        if (c.kind == ScanKind::Image && r.kind == ScanKind::Image) {
            EXPECT_EQ(c.msg.substr(r.imageStart, r.imageLength), c.image) << c.name;
        }
    }
}

// Describes the actions compactly: "P" for a pair request, "I:<text>" for an image.
std::vector<std::string> Describe(const std::vector<RawAction>& actions)
{
    std::vector<std::string> out;
    for (const RawAction& a : actions) {
        out.push_back(a.kind == RawActionKind::Pair ? "P" : "I:" + a.base64);
    }
    return out;
}

std::vector<std::string> FeedRaw(const std::vector<std::string_view>& chunks)
{
    RawScanner scanner;
    std::vector<RawAction> actions;
    for (std::string_view chunk : chunks) {
        RawScanFeed(scanner, chunk, actions);
    }
    return Describe(actions);
}

TEST(RawScanFeed, OneMessageWhateverTheChunking)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> actions;
    };
    const Case cases[] = {
        {"frame", R"({"type":"frame","image":"QUJDRA==","n":7})", {"I:QUJDRA=="}},
        {"empty image", R"({"image":""})", {"I:"}},
        {"pair request", R"({"type":"pair","data":{"code":"042137"}})", {"P"}},
        {"near misses", R"({"imag":"x","type":"pai","image" :"y"})", {}},
        {"frame between near misses", R"("ima"image":"QQ"type":"pai")", {"I:QQ"}},
        {"zero bytes around a frame", "\0\0{\"image\":\"Q\0Q\"}\0"s, {"I:Q\0Q"s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string_view text = c.text;
        EXPECT_EQ(FeedRaw({text}), c.actions) << "whole";
        std::vector<std::string_view> bytes;
        for (size_t i = 0; i < text.size(); ++i) {
            bytes.push_back(text.substr(i, 1));
        }
        EXPECT_EQ(FeedRaw(bytes), c.actions) << "one byte at a time";
        for (size_t cut = 1; cut < text.size(); ++cut) {
            EXPECT_EQ(FeedRaw({text.substr(0, cut), text.substr(cut)}), c.actions) << "split at " << cut;
        }
    }
}

TEST(RawScanFeed, OneOutcomePerChunkAndWhatFollowsAnImage)
{
    struct Case {
        const char* name;
        std::vector<std::string_view> chunks;
        std::vector<std::string> actions;
    };
    const Case cases[] = {
        {"pair wins in its chunk and opens no image field",
         {R"({"image":"AAA{"type":"pair"})", R"(BBB"})"}, {"P"}},
        {"two frames in one chunk: the first", {R"({"image":"AA"}{"image":"BB"})"}, {"I:AA"}},
        {"after a complete frame the chunk's cut pattern is not carried",
         {R"({"image":"AA"}{"ima)", R"(ge":"BB"})"}, {"I:AA"}},
        {"pair after the quote that closes an image",
         {R"({"image":"AA)", R"(AA"}{"type":"pair"})"}, {"I:AAAA", "P"}},
        {"frames streamed back to back, each cut",
         {R"({"image":"A1)", R"(A2"}{"image":"B1)", R"(B2"}{"image":")", R"(C1"})"}, {"I:A1A2", "I:B1B2", "I:C1"}},
        {"frame completed after many chunks", {R"({"image":")", "AB", "", "CD", "EF\"}"}, {"I:ABCDEF"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FeedRaw(c.chunks), c.actions) << c.name;
    }
}

TEST(RawScanFeed, OversizedFieldIsDroppedAndScanningGoesOn)
{
    RawScanner scanner;
    std::vector<RawAction> actions;
    RawScanFeed(scanner, R"({"image":")", actions);
    const std::string block(1024 * 1024, 'A');
    for (size_t sent = 0; sent <= kMaxMessageBytes; sent += block.size()) {
        RawScanFeed(scanner, block, actions);
    }
    RawScanFeed(scanner, R"(AAAA"}{"image":"QQ"})", actions);
    EXPECT_EQ(Describe(actions), std::vector<std::string>{"I:QQ"});
    EXPECT_LE(scanner.image.capacity(), kMaxMessageBytes);

    // A field of exactly the cap still goes through.
    RawScanner exact;
    actions.clear();
    RawScanFeed(exact, R"({"image":")", actions);
    RawScanFeed(exact, std::string(kMaxMessageBytes, 'B'), actions);
    RawScanFeed(exact, "\"", actions);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].base64.size(), kMaxMessageBytes);
}

} // namespace
