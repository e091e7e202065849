// The WebSocket frame reader fed in every chunking (RFC 6455 examples, fragments,
// control frames, protocol errors, the size cap) and the frames we send.
#include "receiver/ws_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// One WsEvent's fields in its own payload string; the defaulted == compares all four members, so
// whole event lists can be checked with one EXPECT_EQ.
struct Seen {
    WsEventKind kind;
    int opcode;
    std::string payload;
    uint16_t errorCode;
    bool operator==(const Seen&) const = default;
};

// Googletest calls PrintTo to show a Seen in failure messages; printing the payload's size rather
// than its bytes keeps the 64 KiB and 16 MiB payloads readable.
void PrintTo(const Seen& s, std::ostream* os)
{
    *os << "{kind " << static_cast<int>(s.kind) << ", opcode " << s.opcode << ", " << s.payload.size()
        << " bytes, error " << s.errorCode << "}";
}

// Feeds the pieces in turn to one reader, as the receive loop does, and
// returns the events; stops at an Error, after checking that it sticks.
std::vector<Seen> Feed(const std::vector<std::string_view>& pieces)
{
    // One reader serves every piece, so a frame split across pieces has to be resumed from the
    // state it left off in.
    WsReader reader;
    WsEvent ev;
    std::vector<Seen> seen;
    for (std::string_view piece : pieces) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(piece.data());
        size_t offset = 0;
        while (offset < piece.size()) {
            // WsRead uses bytes from the current offset and reports one event; the loop calls it
            // again until the piece is used up, so several frames in one piece give several
            // events.
            const size_t used = WsRead(reader, p + offset, piece.size() - offset, ev);
            EXPECT_LE(used, piece.size() - offset);
            offset += used;
            // NeedMore must come only once every remaining byte has been taken in, never while
            // bytes are held back.
            if (ev.kind == WsEventKind::NeedMore) {
                EXPECT_EQ(offset, piece.size());
                continue;
            }
            seen.push_back({ev.kind, ev.opcode, ev.payload, ev.errorCode});
            if (ev.kind == WsEventKind::Error) {
                // After an Error the reader must stay failed. Called again with the piece from its
                // start, it takes no byte and repeats the same error code, and feeding stops
                // there.
                EXPECT_EQ(WsRead(reader, p, piece.size(), ev), 0u);
                EXPECT_EQ(ev.kind, WsEventKind::Error);
                EXPECT_EQ(ev.errorCode, seen.back().errorCode);
                return seen;
            }
        }
    }
    return seen;
}

// Feeds the input whole, one byte at a time and split in two at every
// boundary; all must agree. Returns the events of the whole feed.
std::vector<Seen> FeedEveryWay(std::string_view input)
{
    const std::vector<Seen> whole = Feed({input});

    // One-byte pieces make the reader resume at every header and payload position.
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < input.size(); ++i) {
        bytes.push_back(input.substr(i, 1));
    }
    EXPECT_EQ(Feed(bytes), whole) << "one byte at a time";

    // cut runs from 1 to size - 1 so neither half is empty; an input of n bytes costs n - 1 more
    // feeds, on top of the n one-byte calls.
    for (size_t cut = 1; cut < input.size(); ++cut) {
        EXPECT_EQ(Feed({input.substr(0, cut), input.substr(cut)}), whole) << "split at " << cut;
    }
    return whole;
}

// A masked frame with a 7- or 16-bit length.
std::string Masked(unsigned char first, std::string_view payload, const unsigned char key[4])
{
    // Builds a masked frame by hand, as a client sends it: the first byte as given, then the
    // length with the mask bit set.
    std::string frame(1, static_cast<char>(first));
    const size_t n = payload.size();
    // Up to 125 bytes the length fits in the second byte beside the mask bit, e.g. 13 bytes give
    // 0x8D.
    if (n <= 125) {
        frame += static_cast<char>(0x80 | n);
    } else {
        // 0xFE is the mask bit plus 126, meaning a big-endian 16-bit length follows; 150 bytes
        // give FE 00 96.
        frame += "\xFE"s + static_cast<char>(n >> 8) + static_cast<char>(n & 0xFF);
    }
    frame.append(reinterpret_cast<const char*>(key), 4);
    // Each payload byte is XORed with key[i % 4], restarting at key[0] in every frame.
    for (size_t i = 0; i < n; ++i) {
        frame += static_cast<char>(payload[i] ^ key[i % 4]);
    }
    return frame;
}

// Lets WsFrameBytes build the length field for the opcode in first's low four bits, then
// overwrites the first byte so a test can set the FIN bit as it likes. For example, Unmasked(0x81,
// "two") gives 0x81, 0x03, "two".
std::string Unmasked(unsigned char first, std::string_view payload)
{
    std::string frame = WsFrameBytes(first & 0x0F, payload);
    frame[0] = static_cast<char>(first);
    return frame;
}

// Bytes that depend on their position: i * 7 plus one more for every 256 bytes, cut to a char. So
// i = 0, 1, 2 give 0, 7, 14, and i = 256 gives 1793, which is 0x01. A dropped, repeated or wrongly
// unmasked byte changes the payload.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(i * 7 + i / 256);
    }
    return s;
}

Seen Message(int opcode, std::string payload)
{
    return {WsEventKind::Message, opcode, std::move(payload), 0};
}

// Error events carry opcode 0 and an empty payload, so only the code tells cases apart.
Seen Error(uint16_t code)
{
    return {WsEventKind::Error, 0, "", code};
}

TEST(WsRead, RfcExamples)
{
    struct Case {
        const char* name;
        std::string input;
        std::vector<Seen> events;
    };
    const Case cases[] = {
        {"unmasked text", "\x81\x05Hello", {Message(1, "Hello")}},
        {"masked text", "\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", {Message(1, "Hello")}},
        {"fragmented text", "\x01\x03Hel\x80\x02lo", {Message(1, "Hello")}},
        {"unmasked ping", "\x89\x05Hello", {{WsEventKind::Ping, 9, "Hello", 0}}},
        {"masked pong", "\x8a\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", {{WsEventKind::Pong, 10, "Hello", 0}}},
        {"256 bytes, 16-bit length", "\x82\x7e\x01\x00"s + Pattern(256), {Message(2, Pattern(256))}},
        {"64 KiB, 64-bit length", "\x82\x7f\0\0\0\0\0\x01\0\0"s + Pattern(65536), {Message(2, Pattern(65536))}},
        // The same 64-bit length field, short enough to feed in every chunking.
        {"masked, 64-bit length of 5", "\x81\xff\0\0\0\0\0\0\0\x05\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58"s,
         {Message(1, "Hello")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Feeding every split of the 64 KiB input would take about 131,000 feeds, so inputs over
        // 1000 bytes are fed whole only.
        if (c.input.size() > 1000) {
            EXPECT_EQ(Feed({c.input}), c.events); // every split of 64 KiB is too slow
        } else {
            EXPECT_EQ(FeedEveryWay(c.input), c.events);
        }
    }
}

// Control frames between fragments are reported as soon as they end. The message is reported once
// its final fragment arrives, with the opcode of its first frame. In "message not yet complete"
// the last fragment claims 5 bytes but brings 2, so no event at all is expected.
TEST(WsRead, FramesAndFragments)
{
    // Between them the keys hold 0x00, 0x80 and 0xff bytes, so unmasking with a zero byte and with
    // high bits is exercised.
    const unsigned char key1[4] = {0x01, 0x80, 0xff, 0x5a};
    const unsigned char key2[4] = {0x9c, 0x00, 0x33, 0xe7};
    // 301 bytes split as 13, 150 and 138. The odd first length leaves the message's bytes out of
    // step with the key cycle, and the last two fragments need 16-bit lengths.
    const std::string text = Pattern(301);
    struct Case {
        const char* name;
        std::string input;
        std::vector<Seen> events;
    };
    const Case cases[] = {
        {"ping between fragments", "\x01\x03Hel\x89\x02hi\x80\x02lo",
         {{WsEventKind::Ping, 9, "hi", 0}, Message(1, "Hello")}},
        {"close between fragments, then the rest", "\x02\x01" "a\x88\x02\x03\xe8\x80\x01" "b",
         {{WsEventKind::Close, 8, "\x03\xe8", 0}, Message(2, "ab")}},
        // Odd fragment lengths move the mask phase; each fragment has its own key.
        {"masked fragments of odd lengths",
         Masked(0x02, std::string_view(text).substr(0, 13), key1) +
             Masked(0x89, "ping!", key2) +
             Masked(0x00, std::string_view(text).substr(13, 150), key2) +
             Masked(0x80, std::string_view(text).substr(163), key1),
         {{WsEventKind::Ping, 9, "ping!", 0}, Message(2, text)}},
        {"masked and unmasked in a row", Masked(0x81, "one", key1) + Unmasked(0x81, "two"),
         {Message(1, "one"), Message(1, "two")}},
        {"empty frames", "\x81\x00\x88\x00\x81\x80\x01\x02\x03\x04\x01\x00\x80\x00"s,
         {Message(1, ""), {WsEventKind::Close, 8, "", 0}, Message(1, ""), Message(1, "")}},
        {"16-bit length below 126 is accepted", "\x81\x7e\x00\x02hi"s, {Message(1, "hi")}},
        {"control frame of 125 bytes", "\x89\x7d" + Pattern(125), {{WsEventKind::Ping, 9, Pattern(125), 0}}},
        {"frame after a message in the same bytes", "\x81\x01" "a\x82\x01" "b", {Message(1, "a"), Message(2, "b")}},
        {"message not yet complete", "\x01\x03Hel\x80\x05lo", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FeedEveryWay(c.input), c.events);
    }
}

// Reserved bits, unknown opcodes, control frames that are too long or fragmented, a 64-bit length
// with its top bit set, and fragments out of order give 1002. A claimed length over the cap gives
// 1009 at the header, before any payload; 0x01000001 is 16 MiB + 1. Events before the error are
// still reported.
TEST(WsRead, ProtocolErrors)
{
    struct Case {
        const char* name;
        std::string input;
        std::vector<Seen> events;
    };
    const Case cases[] = {
        {"RSV1 set", "\xc1\x05Hello", {Error(1002)}},
        {"RSV3 set", "\x91\x00"s, {Error(1002)}},
        {"opcode 3", "\x83\x00"s, {Error(1002)}},
        {"opcode 11", "\x8b\x00"s, {Error(1002)}},
        {"control frame of 126 bytes", "\x89\x7e\x00\x7e"s + Pattern(126), {Error(1002)}},
        {"fragmented control frame", "\x09\x02hi", {Error(1002)}},
        {"64-bit length with its top bit set", "\x82\xff\x80\0\0\0\0\0\0\0"s, {Error(1002)}},
        {"continuation without a message", "\x80\x02lo", {Error(1002)}},
        {"new text frame inside a fragmented message", "\x01\x03Hel\x81\x02lo", {Error(1002)}},
        {"new binary frame inside a fragmented message", "\x01\x03Hel\x02\x02lo", {Error(1002)}},
        {"good message, then a bad frame", "\x81\x02hi\xf1\x00"s, {Message(1, "hi"), Error(1002)}},
        {"16 MiB + 1 claimed", "\x82\x7f\0\0\0\0\x01\0\0\x01"s, {Error(1009)}},
        {"2^63 - 1 claimed, masked", "\x82\xff\x7f\xff\xff\xff\xff\xff\xff\xff\x01\x02\x03\x04"s, {Error(1009)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FeedEveryWay(c.input), c.events);
    }
}

TEST(WsRead, CapCountsTheWholeMessage)
{
    // Fragments summing to exactly the cap make a message; one byte more is refused
    // at the header of the fragment that would pass it.
    const std::string first = "\x02\x7f\0\0\0\0\0\xff\xff\xff"s + std::string(kMaxMessageBytes - 1, 'x');
    // The first frame is a non-final binary fragment with a 64-bit length of kMaxMessageBytes - 1.
    // A final one-byte continuation brings the message to exactly the cap, so one Message of that
    // size is expected.
    const std::vector<Seen> fits = Feed({first, "\x80\x01y"});
    ASSERT_EQ(fits.size(), 1u);
    EXPECT_EQ(fits[0].kind, WsEventKind::Message);
    EXPECT_EQ(fits[0].payload.size(), kMaxMessageBytes);

    // Two more bytes would pass the cap by one, so the continuation's header alone is refused with
    // 1009.
    EXPECT_EQ(Feed({first, "\x80\x02yz"}), std::vector<Seen>{Error(1009)});

    // Memory follows the headers but stays within the cap as fragments add up.
    WsReader reader;
    WsEvent ev;
    const auto* bytes = reinterpret_cast<const unsigned char*>(first.data());
    // The whole first fragment is taken in one call, every byte used.
    ASSERT_EQ(WsRead(reader, bytes, first.size(), ev), first.size());
    // Only the header of a final one-byte continuation, with no payload yet; the total the headers
    // claim is now exactly the cap.
    ASSERT_EQ(WsRead(reader, reinterpret_cast<const unsigned char*>("\x00\x01"), 2, ev), 2u);
    // reader.message gathers the message. Right after that header its capacity must stay under the
    // cap plus 64 bytes, however the reader grows it.
    EXPECT_LT(reader.message.capacity(), kMaxMessageBytes + 64);
    // A 16-bit length of 256 on top of kMaxMessageBytes - 1 bytes is refused at the header, though
    // none of its payload is sent.
    EXPECT_EQ(Feed({first, "\x80\x7e\x01\x00"s}), std::vector<Seen>{Error(1009)});
}

// Lengths 0 and 125 fit the 7-bit field. 126 and 65535 take 126 plus a 16-bit length, and 65536
// takes 127 plus a 64-bit length, all big-endian. Each frame is unmasked, has FIN set, and is read
// back through WsRead.
TEST(WsFrameBytes, HeaderForEachLengthAndReadBack)
{
    struct Case {
        size_t length;
        std::string header;
    };
    const Case cases[] = {
        {0, "\x82\x00"s},
        {125, "\x82\x7d"},
        {126, "\x82\x7e\x00\x7e"s},
        {65535, "\x82\x7e\xff\xff"},
        {65536, "\x82\x7f\0\0\0\0\0\x01\0\0"s},
    };
    for (const Case& c : cases) {
        const std::string payload = Pattern(c.length);
        const std::string frame = WsFrameBytes(2, payload);
        EXPECT_EQ(frame.substr(0, c.header.size()), c.header) << c.length;
        EXPECT_EQ(frame.size(), c.header.size() + c.length);
        EXPECT_EQ(Feed({frame}), std::vector<Seen>{Message(2, payload)}) << c.length;
    }
    // A pong frame's first byte is 0x8a: FIN plus opcode 10.
    EXPECT_EQ(WsFrameBytes(10, "Hello"), "\x8a\x05Hello");
    // A close frame carries its code as two big-endian bytes: 1002 is 0x03EA and 1009 is 0x03F1.
    EXPECT_EQ(WsCloseFrame(1002), "\x88\x02\x03\xea");
    EXPECT_EQ(WsCloseFrame(1009), "\x88\x02\x03\xf1");
}

// The reply echoes the status code alone, dropping any reason text. A body under two bytes, or a
// code these cases list as never sent (999, 1005, 1006, 1015, 2000), gets an empty close frame,
// while 4000 (0x0FA0) is echoed.
TEST(WsCloseReply, EchoesOnlyCodesThatMayBeSent)
{
    struct Case {
        const char* name;
        std::string payload;
        std::string reply;
    };
    const Case cases[] = {
        {"normal closure, with a reason", "\x03\xe8" "bye", "\x88\x02\x03\xe8"},
        {"going away", "\x03\xe9", "\x88\x02\x03\xe9"},
        {"an application's own code", "\x0f\xa0", "\x88\x02\x0f\xa0"},  // 4000
        {"no body", "", "\x88\x00"s},
        {"a body of one byte", "\x03", "\x88\x00"s},
        {"1005, no status: never on the wire", "\x03\xed", "\x88\x00"s},
        {"1006, abnormal: never on the wire", "\x03\xee", "\x88\x00"s},
        {"1015, TLS: never on the wire", "\x03\xf7", "\x88\x00"s},
        {"999, below the range", "\x03\xe7", "\x88\x00"s},
        {"2000, unassigned", "\x07\xd0", "\x88\x00"s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WsCloseReply(c.payload), c.reply) << c.name;
    }
}

// Only the first byte is judged: the three reserved bits must be clear and the opcode one of 0, 1,
// 2, 8, 9 or 10, with FIN either way. For example, '"' is 0x22: opcode 2 is allowed, but reserved
// bit 0x20 is set, so it fails.
TEST(CanStartWsFrame, ReservedBitsAndOpcodes)
{
    struct Case {
        const char* name;
        unsigned char first;
        bool framed;
    };
    const Case cases[] = {
        {"final text", 0x81, true},
        {"final binary", 0x82, true},
        {"first fragment of a text", 0x01, true},
        {"continuation", 0x00, true},
        {"close", 0x88, true},
        {"ping", 0x89, true},
        {"pong", 0x8A, true},
        {"reserved data opcode 3", 0x83, false},
        {"reserved control opcode 0xB", 0x8B, false},
        {"RSV1 set", 0xC1, false},
        {"RSV3 set", 0x91, false},
        {"'{' of raw JSON", '{', false},
        {"'\"' of raw JSON", '"', false},
        {"'G' of a stray request", 'G', false},
        {"a blank", ' ', false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CanStartWsFrame(c.first), c.framed) << c.name;
    }
}

} // namespace
