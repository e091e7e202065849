// The sender's protocol pieces checked against the receiver's own parsers:
// its handshake against the upgrade check and reply, its frames through the
// frame reader, its messages through the scanner; and the demo frames
// through libjpeg-turbo's decoder.
#include "demo_frames.h"
#include "sender_protocol.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

#include "receiver/paired_reply.h"
#include "receiver/scan.h"
#include "receiver/upgrade.h"
#include "receiver/ws_frame.h"

namespace {

using namespace std::string_literals;

// The key and accept value from the example handshake in RFC 6455; the first test checks that the
// sender's own functions produce both.
constexpr char kRfcKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr char kRfcAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// One whole frame through the receiver's reader: the event, and how many
// bytes it took (all of them, for one frame).
WsEvent ReadOne(const std::string& frame, size_t& used)
{
    // A fresh reader for each call, so no partial state carries over from one frame to the next.
    WsReader reader;
    WsEvent ev;
    // WsRead returns how many input bytes it consumed and fills `ev`; for one complete frame this
    // should equal the frame's size.
    used = WsRead(reader, reinterpret_cast<const unsigned char*>(frame.data()), frame.size(), ev);
    return ev;
}

TEST(Handshake, KeyAndAcceptOfTheRfcExample)
{
    const unsigned char nonce[16] = {'t', 'h', 'e', ' ', 's', 'a', 'm', 'p', 'l', 'e', ' ', 'n', 'o', 'n', 'c', 'e'};
    // The 16 nonce bytes must base64-encode to the RFC key, and AcceptFor must derive the RFC
    // accept value from that key.
    EXPECT_EQ(WebSocketKey(nonce), kRfcKey);
    EXPECT_EQ(AcceptFor(kRfcKey), kRfcAccept);
}

TEST(Handshake, RoundTripWithTheReceiver)
{
    const std::string request = HandshakeRequest("127.0.0.1", 9595, kRfcKey);
    // Every needle after the first starts with the previous line's CRLF and ends with its own, so
    // it matches only a whole header line, not text inside another line.
    for (const char* line : {"GET / HTTP/1.1\r\n", "\r\nHost: 127.0.0.1:9595\r\n", "\r\nUpgrade: websocket\r\n",
                             "\r\nConnection: Upgrade\r\n", "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
                             "\r\nSec-WebSocket-Version: 13\r\n"}) {
        EXPECT_NE(request.find(line), std::string::npos) << line;
    }

    // The receiver answers it at its blank line, with nothing left over.
    const UpgradeCheck check = CheckUpgradeRequest(request, false, 0);
    EXPECT_EQ(check.verdict, UpgradeVerdict::Answer);
    // The request length equals the whole request, which shows the sender puts nothing after the
    // blank line.
    EXPECT_EQ(check.requestLength, request.size());

    // And its reply passes our check, for a random-looking key too.
    for (const char* key : {kRfcKey, "x3JJHMbDL1EzLkh9GBhXDw=="}) {
        // UpgradeReply builds the receiver's reply from the request, so its accept value is
        // derived from `key`; CheckHandshakeReply returns an empty string when it accepts.
        const std::string reply = UpgradeReply(HandshakeRequest("127.0.0.1", 9595, key));
        EXPECT_EQ(ReplyHeaderLength(reply), reply.size()) << key;
        EXPECT_EQ(CheckHandshakeReply(reply, key, false), "") << key;
    }
}

TEST(Handshake, ReplyChecks)
{
    const std::string good = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: "s + kRfcAccept + "\r\n\r\n";
    struct Case {
        const char* name;
        std::string reply;
        bool legacy;
        // Matched as a substring of the returned reason, so the wording around it may change.
        const char* problem; // a part of the reason, or "" when the reply is good
    };
    // The cases allow header-name case, extra headers, comma-separated Connection tokens, padding
    // spaces and bare LF line ends. They reject any status but 101 on HTTP/1.1; "1010" shows the
    // status is not matched as a prefix. The accept value is compared exactly, so a case change
    // fails. Legacy mode skips the header checks but still needs a 101.
    const Case cases[] = {
        {"the RFC's reply", good, false, ""},
        {"names in other case, more headers, a listed Connection token",
         "HTTP/1.1 101 OK\r\nserver: x\r\nupgrade: WebSocket\r\nconnection: keep-alive, upgrade\r\n"
         "sec-websocket-accept:  "s + kRfcAccept + " \r\n\r\n",
         false, ""},
        {"bare LF line ends", "HTTP/1.1 101\nUpgrade: websocket\nConnection: Upgrade\nSec-WebSocket-Accept: "s +
                                  kRfcAccept + "\n\n",
         false, ""},
        {"status 200", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, "expected"},
        {"status 1010", "HTTP/1.1 1010 X\r\n\r\n", false, "expected"},
        {"HTTP/1.0", "HTTP/1.0 101 Switching Protocols\r\n\r\n", false, "expected"},
        {"nothing", "", false, "expected"},
        {"wrong accept", "HTTP/1.1 101 X\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: HSmrc0sMlYUkAGmm5OPpG2HaGWk=\r\n\r\n",
         false, kRfcAccept},
        {"accept with a different case", "HTTP/1.1 101 X\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                         "Sec-WebSocket-Accept: S3PPLMBITXAQ9KYGZZHZRBK+XOO=\r\n\r\n",
         false, kRfcAccept},
        {"no accept", "HTTP/1.1 101 X\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", false,
         "Sec-WebSocket-Accept"},
        {"no Upgrade", "HTTP/1.1 101 X\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "s + kRfcAccept + "\r\n\r\n",
         false, "Upgrade: websocket"},
        {"another protocol", "HTTP/1.1 101 X\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\n", false,
         "Upgrade: websocket"},
        {"no Connection", "HTTP/1.1 101 X\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: "s + kRfcAccept + "\r\n\r\n",
         false, "Connection: Upgrade"},
        {"Connection without Upgrade", "HTTP/1.1 101 X\r\nUpgrade: websocket\r\nConnection: keep-alive, close\r\n"
                                       "Sec-WebSocket-Accept: "s + kRfcAccept + "\r\n\r\n",
         false, "Connection: Upgrade"},
        {"legacy takes any 101", "HTTP/1.1 101 Switching Protocols\r\n\r\n", true, ""},
        {"legacy still wants 101", "HTTP/1.1 400 Bad Request\r\n\r\n", true, "expected"},
    };
    for (const Case& c : cases) {
        const std::string problem = CheckHandshakeReply(c.reply, kRfcKey, c.legacy);
        // An empty expected problem means the reply must be accepted outright.
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "") << c.name;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
        }
    }
}

TEST(Handshake, HeaderEndsAtTheBlankLine)
{
    // A request with no key still yields a reply ending in a blank line. Dropping its last byte
    // leaves the header unfinished, so the result is npos.
    const std::string reply = UpgradeReply("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(ReplyHeaderLength(reply.substr(0, reply.size() - 1)), std::string::npos);
    // A frame sent right behind the reply is not part of the header.
    EXPECT_EQ(ReplyHeaderLength(reply + "\x81\x02hi"), reply.size());
}

TEST(ClientFrame, DecodesWithTheReceiversReader)
{
    const unsigned char key[4] = {0x37, 0xFA, 0x21, 0x3D};
    // A zero key XORs nothing, so the payload stays in clear, but the mask bit and the four key
    // bytes must still be present.
    const unsigned char zeroKey[4] = {0, 0, 0, 0};
    struct Case {
        size_t size;
        unsigned lengthCode; // the 7-bit length field
        size_t headerBytes;  // without the mask key
    };
    // Sizes sit on either side of the length encodings. Up to 125 fits the 7-bit field (2-byte
    // header). Code 126 adds a 2-byte length, up to 65535 (4 bytes). Code 127 adds an 8-byte
    // length (10 bytes).
    const Case cases[] = {
        {0, 0, 2},         {1, 1, 2},         {125, 125, 2}, {126, 126, 4},
        {65535, 126, 4},   {65536, 127, 10},  {200000, 127, 10},
    };
    for (const Case& c : cases) {
        std::string payload(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i) {
            // Letters step by 7 modulo 26 (i=0 'A', i=1 'H', i=4 'C'), so a wrong mask offset
            // changes the decoded text.
            payload[i] = static_cast<char>('A' + (i * 7) % 26);
        }
        for (const unsigned char* mask : {key, zeroKey, static_cast<const unsigned char*>(nullptr)}) {
            const std::string what = std::to_string(c.size) + " bytes, " +
                                     (mask == key ? "masked" : mask == zeroKey ? "zero key" : "unmasked");
            const std::string frame = ClientFrame(kOpText, payload, mask);
            // A null mask pointer means an unmasked frame, with no key bytes on the wire.
            const size_t maskBytes = mask ? 4 : 0;
            ASSERT_EQ(frame.size(), c.headerBytes + maskBytes + c.size) << what;
            // First byte: FIN bit 0x80 plus the text opcode in the low bits.
            EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81) << what;
            // The mask bit is set whenever a key is given, the zero key included.
            EXPECT_EQ(static_cast<unsigned char>(frame[1]), (mask ? 0x80 : 0) | c.lengthCode) << what;
            // Only the nonzero key changes the bytes; with the zero key the masked payload equals
            // the clear one.
            if (mask == key && c.size > 0) {
                // The text must not stand in clear on the wire.
                EXPECT_NE(frame.substr(frame.size() - c.size, 4), payload.substr(0, 4)) << what;
            }

            size_t used = 0;
            const WsEvent ev = ReadOne(frame, used);
            EXPECT_EQ(used, frame.size()) << what;
            EXPECT_EQ(ev.kind, WsEventKind::Message) << what;
            EXPECT_EQ(ev.opcode, kOpText) << what;
            EXPECT_TRUE(ev.payload == payload) << what;
        }
    }
}

TEST(ClientFrame, ControlFrames)
{
    const unsigned char key[4] = {1, 2, 3, 4};
    struct Case {
        int opcode;
        std::string payload;
        WsEventKind kind;
    };
    // The close payload 0x03 0xE8 is status 1000 in big-endian order; each control frame must come
    // back with its kind and payload intact.
    const Case cases[] = {
        {kOpPong, "ping-data", WsEventKind::Pong},
        {kOpPing, "", WsEventKind::Ping},
        {kOpClose, "\x03\xE8", WsEventKind::Close},
    };
    for (const Case& c : cases) {
        size_t used = 0;
        const WsEvent ev = ReadOne(ClientFrame(c.opcode, c.payload, key), used);
        EXPECT_EQ(ev.kind, c.kind) << c.opcode;
        EXPECT_EQ(ev.payload, c.payload) << c.opcode;
    }
}

TEST(Messages, ReceiverFindsThemInsideMaskedFrames)
{
    const unsigned char key[4] = {0x9C, 0x00, 0x5E, 0xA1};
    const std::string base64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

    size_t used = 0;
    // FrameMessage wraps the base64 text in a message. The scanner reports the image as an offset
    // and length into the payload, and that span must be exactly the base64 text.
    const WsEvent frame = ReadOne(ClientFrame(kOpText, FrameMessage(base64), key), used);
    const ScanResult image = ScanMessage(frame.payload);
    ASSERT_EQ(image.kind, ScanKind::Image);
    EXPECT_EQ(frame.payload.substr(image.imageStart, image.imageLength), base64);

    // `used` is reused here and not checked again.
    const WsEvent pair = ReadOne(ClientFrame(kOpText, PairRequest("123456"), key), used);
    EXPECT_EQ(ScanMessage(pair.payload).kind, ScanKind::Pair);
    EXPECT_NE(pair.payload.find("\"code\":\"123456\""), std::string::npos);
}

TEST(Messages, PairedReplyIsRecognised)
{
    // The receiver's reply, as it comes off the wire.
    const std::string reply(kPairedReply, kPairedReplyBytes);
    size_t used = 0;
    const WsEvent ev = ReadOne(reply, used);
    ASSERT_EQ(ev.kind, WsEventKind::Message);
    EXPECT_TRUE(IsPairedReply(ev.payload));
    // The sender's own pair request must not be mistaken for the receiver's paired reply.
    EXPECT_FALSE(IsPairedReply(PairRequest("000000")));
}

TEST(SniffImage, MagicBytes)
{
    struct Case {
        const char* name;
        std::string bytes;
        ImageKind kind;
    };
    // Magic prefixes must match in full. For BMP, the 4-byte little-endian info-header size at
    // offset 14 must also be known: 0x28 (40) or 0x0C (12). 0x29, or a file cut before byte 18,
    // gives Unknown, as does text starting with "BM". The s suffix keeps the embedded NULs.
    const Case cases[] = {
        {"JPEG", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, ImageKind::Jpeg},
        {"PNG", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, ImageKind::Png},
        {"GIF87a", "GIF87a\x01\x00"s, ImageKind::Gif},
        {"GIF89a", "GIF89a\x01\x00"s, ImageKind::Gif},
        {"BMP, Windows info header", "BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"s, ImageKind::Bmp},
        {"BMP, OS/2 core header", "BM\x1A\0\0\0\0\0\0\0\x1A\0\0\0\x0C\0\0\0"s, ImageKind::Bmp},
        {"BM with an unknown info header size", "BM\x1A\0\0\0\0\0\0\0\x1A\0\0\0\x29\0\0\0"s,
         ImageKind::Unknown},
        {"BM cut inside the info header size", "BM\x1A\0\0\0\0\0\0\0\x1A\0\0\0\x28\0"s, ImageKind::Unknown},
        {"JPEG cut after two bytes", "\xFF\xD8"s, ImageKind::Unknown},
        {"PNG with a LF turned into CRLF", "\x89PNG\r\n\x1A\r\n"s, ImageKind::Unknown},
        {"GIF88a", "GIF88a\x01\x00"s, ImageKind::Unknown},
        {"text", "BMW cars are not bitmaps at all, really", ImageKind::Unknown},
        {"empty", "", ImageKind::Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SniffImage(c.bytes), c.kind) << c.name;
    }
}

TEST(DemoFrames, DecodableJpegOfTheRequestedSize)
{
    struct Case {
        int width, height;
        uint64_t index;
    };
    // Odd and tiny sizes clip the counter; a seven-digit counter is wider
    // than the six digits the block size is chosen for.
    const Case cases[] = {
        {1280, 720, 0}, {640, 480, 42}, {33, 17, 7}, {1, 1, 0}, {7, 300, 99}, {3000, 40, 5}, {320, 240, 1234567},
    };
    // One decompressor is reused for every case and destroyed after the loop.
    tjhandle decoder = tjInitDecompress();
    ASSERT_NE(decoder, nullptr);
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
        DemoFrameEncoder encoder(c.width, c.height, 80);
        std::vector<unsigned char> jpeg;
        std::string error;
        // Encode fills `jpeg` and returns false with a reason in `error`.
        ASSERT_TRUE(encoder.Encode(c.index, jpeg, error)) << what << ": " << error;
        EXPECT_EQ(SniffImage(std::string(jpeg.begin(), jpeg.end())), ImageKind::Jpeg) << what;

        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        // The header must report the requested size, including 1x1 and very wide or tall frames.
        ASSERT_EQ(tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace), 0)
            << what << ": " << tjGetErrorStr2(decoder);
        EXPECT_EQ(width, c.width) << what;
        EXPECT_EQ(height, c.height) << what;
        std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
        // A full decode into RGB (3 bytes a pixel, pitch 0 meaning width times 3) shows the whole
        // stream decodes, not just its header.
        EXPECT_EQ(tjDecompress2(decoder, jpeg.data(), jpeg.size(), pixels.data(), width, 0, height, TJPF_RGB, 0), 0)
            << what << ": " << tjGetErrorStr2(decoder);
    }
    tjDestroy(decoder);
}

TEST(DemoFrames, SameIndexSameFrameNextIndexMoves)
{
    std::vector<unsigned char> a, again, next;
    // DrawDemoFrame must be deterministic in its index: the same index gives identical pixels, and
    // the next index gives different ones.
    DrawDemoFrame(a, 320, 180, 10);
    DrawDemoFrame(again, 320, 180, 10);
    DrawDemoFrame(next, 320, 180, 11);
    EXPECT_TRUE(a == again);
    EXPECT_FALSE(a == next);
}

} // namespace
