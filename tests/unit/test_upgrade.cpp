// The upgrade test, the 101 reply and its accept value, and when a request
// arriving in pieces is answered or refused.
#include "receiver/upgrade.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

using namespace std::string_literals;

// The fixed 101 reply for the example key; its first 97 bytes are the three fixed lines plus
// "Sec-WebSocket-Accept: " (34 + 20 + 21 + 22), so they are the part every reply must share
// whatever the key.
const std::string kExampleReply =
    "HTTP/1.1 101 Switching Protocols\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// A complete head with a key and a version; its size, up to and including the blank line, is the
// request length CheckUpgradeRequest must report for it.
const std::string kBrowserRequest =
    "GET /chat HTTP/1.1\r\n"
    "Host: 127.0.0.1:9595\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Key: x3JJHMbDL1EzLkh9GBhXDw==\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";

// As these cases pin it, the test looks for the case-sensitive text "GET /" or "Upgrade:
// websocket" anywhere in the bytes, stops at the first zero byte, and looks at the first 4095
// bytes only. For example, 4090 x's plus "GET /" end exactly at byte 4095 and pass, while 4091 x's
// push the slash to byte 4096 and fail.
TEST(PassesUpgradeTest, Patterns)
{
    struct Case {
        const char* name;
        std::string received;
        bool passes;
    };
    const Case cases[] = {
        {"websocket request", kBrowserRequest, true},
        {"plain page request", "GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"upgrade header only", "POST /x HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", true},
        {"GET / after other bytes", "xxGET /", true},
        {"GET / on a later line", "HELLO\r\nGET /", true},
        {"lower case", "get / http/1.1\r\nupgrade: websocket\r\n\r\n", false},
        {"capitalised WebSocket", "POST / HTTP/1.1\r\nUpgrade: WebSocket\r\n\r\n", false},
        {"first piece of GET /", "GE", false},
        {"four bytes", "GET ", false},
        {"empty", "", false},
        {"zero byte before the pattern", "\0GET /"s, false},
        {"zero byte after the pattern", "GET /\0junk"s, true},
        {"pattern past 4095 bytes", std::string(4095, 'x') + "GET /", false},
        {"pattern cut at 4095 bytes", std::string(4091, 'x') + "GET /", false},
        {"pattern ending at 4095 bytes", std::string(4090, 'x') + "GET /", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PassesUpgradeTest(c.received), c.passes) << c.name;
    }
}

// The accept value comes from the first line starting with the key header name, matched in any
// case and followed directly by a colon, with the value trimmed of blanks and tabs. Without such a
// line the reply keeps the example value, and an empty or blank value is hashed as an empty key.
// Bytes after the first blank line are not searched, but a head that stops before its blank line
// still is.
TEST(UpgradeReply, AcceptValue)
{
    struct Case {
        const char* name;
        std::string request;
        const char* accept;
    };
    const Case cases[] = {
        {"no key keeps the example value", "GET / HTTP/1.1\r\n\r\n", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
        {"the example key", "GET / HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
         "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
        {"a browser's key", kBrowserRequest, "HSmrc0sMlYUkAGmm5OPpG2HaGWk="},
        {"name in any case, blanks and tabs trimmed",
         "GET / HTTP/1.1\r\nsec-websocket-KEY:  \t x3JJHMbDL1EzLkh9GBhXDw== \t\r\n\r\n",
         "HSmrc0sMlYUkAGmm5OPpG2HaGWk="},
        {"bare LF line ends", "GET / HTTP/1.1\nSec-WebSocket-Key: x3JJHMbDL1EzLkh9GBhXDw==\n\n",
         "HSmrc0sMlYUkAGmm5OPpG2HaGWk="},
        {"request cut before the header end", "GET / HTTP/1.1\r\nSec-WebSocket-Key: x3JJHMbDL1EzLkh9GBhXDw==",
         "HSmrc0sMlYUkAGmm5OPpG2HaGWk="},
        {"the first of two keys",
         "GET / HTTP/1.1\r\nSec-WebSocket-Key: x3JJHMbDL1EzLkh9GBhXDw==\r\nSec-WebSocket-Key: abc\r\n\r\n",
         "HSmrc0sMlYUkAGmm5OPpG2HaGWk="},
        {"empty key is hashed as empty", "GET / HTTP/1.1\r\nSec-WebSocket-Key:\r\n\r\n", "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w="},
        {"blank key is hashed as empty", "GET / HTTP/1.1\r\nSec-WebSocket-Key: \t \r\n\r\n",
         "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w="},
        {"key after the header end is the sender's message",
         "GET / HTTP/1.1\r\n\r\nSec-WebSocket-Key: x3JJHMbDL1EzLkh9GBhXDw==\r\n", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
        {"not at the start of a line", "GET / HTTP/1.1\r\nX-Sec-WebSocket-Key: x3JJHMbDL1EzLkh9GBhXDw==\r\n\r\n",
         "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
        {"longer header name", "GET / HTTP/1.1\r\nSec-WebSocket-Keys: x3JJHMbDL1EzLkh9GBhXDw==\r\n\r\n",
         "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
    };
    // Every reply is the same three fixed lines plus the accept line, so the cases differ only in
    // the accept value.
    for (const Case& c : cases) {
        EXPECT_EQ(UpgradeReply(c.request),
                  "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: "s + c.accept + "\r\n\r\n")
            << c.name;
    }
}

// Whatever the key holds (4000 bytes, control or high bytes, a zero byte, a lone CR, a line
// break), the reply must be 129 bytes: 97 fixed bytes, a 28-character accept value (base64 of a
// 20-byte SHA-1 digest), then CRLF CRLF.
TEST(UpgradeReply, OddKeysStillGiveOneWellFormedReply)
{
    const std::string odd[] = {
        std::string(4000, 'k'),
        "\x01\x7f\xff\x80 \0zero"s,
        "a\rb",                     // a lone CR ends the value
        "<script>\r\nInjected: 1",  // the next line never reaches the reply
    };
    for (const std::string& key : odd) {
        // Each odd key is placed after the header name and followed by a proper line end and blank
        // line, so only the key itself is unusual.
        const std::string reply = UpgradeReply("GET / HTTP/1.1\r\nSec-WebSocket-Key: " + key + "\r\n\r\n");
        ASSERT_EQ(reply.size(), 129u) << testing::PrintToString(key);
        EXPECT_EQ(reply.substr(0, 97), kExampleReply.substr(0, 97));
        EXPECT_EQ(reply.substr(125), "\r\n\r\n");
        // Bytes 97 to 124 may hold only base64 characters, so no byte of the key, CR or LF
        // included, can reach the reply.
        for (char ch : reply.substr(97, 28)) {
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '/' || ch == '=');
        }
    }
}

// Answer means the head is complete enough to reply to, and requestLength is the number of bytes
// that belong to it. Refuse rejects the connection. NeedMore waits. Each case names the bytes
// received, whether the peer has closed, and how long the line has been quiet.
TEST(CheckUpgradeRequest, Verdicts)
{
    // The shortest passing head with a blank line; appending firstMessage must not change the
    // reported length.
    const std::string head = "GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n";
    // A whole unmasked five-byte text frame sent right after the head; those bytes belong to the
    // frame reader, not to the request.
    const std::string firstMessage = "\x81\x05Hello";
    struct Case {
        const char* name;
        std::string received;
        bool peerClosed;
        unsigned quietMs; // since the last byte
        UpgradeVerdict verdict;
        size_t requestLength; // checked for Answer only
    };
    // Pairs one millisecond apart pin the waits. A quiet, keyless partial request is answered at
    // 100 ms but not at 99. A keyed head with no request line is answered at 1000 ms but not at
    // 999. A failing request is refused only at a header end, a close or a full 4095-byte buffer.
    // A zero byte ahead of the pattern keeps it failing even with a header end.
    const Case cases[] = {
        {"whole request", head, false, 0, UpgradeVerdict::Answer, head.size()},
        {"request and a first message", head + firstMessage, false, 0, UpgradeVerdict::Answer, head.size()},
        {"passing, header end still to come", "GET / HTTP/1.1\r\nHost: x\r\n", false, 0,
         UpgradeVerdict::NeedMore, 0},
        {"bare GET /, then quiet", "GET /", false, 100, UpgradeVerdict::Answer, 5},
        {"bare GET /, a pause just too short", "GET /", false, 99, UpgradeVerdict::NeedMore, 0},
        {"request line without its version, then quiet", "GET /\r\n", false, 100, UpgradeVerdict::Answer, 7},
        {"upgrade header alone, then quiet", "Upgrade: websocket", false, 100, UpgradeVerdict::Answer, 18},
        // A whole HTTP request line promises a blank line: without it the request has stalled.
        {"request line, then a minute quiet", "GET / HTTP/1.1\r\n", false, 60000, UpgradeVerdict::NeedMore, 0},
        {"request line and headers, then quiet", "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n", false,
         60000, UpgradeVerdict::NeedMore, 0},
        {"passing, then closed", "GET / HTTP/1.1\r\n", true, 0, UpgradeVerdict::Answer, 16},
        // A standard client's request is waited for through a longer pause, so its key is not cut.
        {"key cut by a pause", "GET / HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNh", false, 100, UpgradeVerdict::NeedMore, 0},
        {"blank line held back", "GET / HTTP/1.1\r\nSec-WebSocket-Key: abc\r\n", false, 100,
         UpgradeVerdict::NeedMore, 0},
        {"keyed without a request line, answered after a second", "Upgrade: websocket\r\nSec-WebSocket-Key: abc\r\n",
         false, 1000, UpgradeVerdict::Answer, 44},
        {"keyed without a request line, a pause too short", "Upgrade: websocket\r\nSec-WebSocket-Key: abc\r\n",
         false, 999, UpgradeVerdict::NeedMore, 0},
        {"cut inside the header name", "GET / HTTP/1.1\r\nsec-webso", false, 100, UpgradeVerdict::NeedMore, 0},
        {"another header that only begins like it", "Upgrade: websocket\r\nSec-Fetch: x\r\n", false, 100,
         UpgradeVerdict::Answer, 34},
        {"keyed request, then closed", "GET / HTTP/1.1\r\nSec-WebSocket-Key: abc\r\n", true, 0,
         UpgradeVerdict::Answer, 40},
        {"passing, buffer full", "GET /" + std::string(4090, 'x'), false, 0, UpgradeVerdict::Answer, 4095},
        {"nothing yet", "", false, 0, UpgradeVerdict::NeedMore, 0},
        {"first bytes of GET /", "GE", false, 0, UpgradeVerdict::NeedMore, 0},
        {"failing and merely quiet: the deadline decides", "GE", false, 60000, UpgradeVerdict::NeedMore, 0},
        {"failing, closed", "GE", true, 0, UpgradeVerdict::Refuse, 0},
        {"closed before any byte", "", true, 0, UpgradeVerdict::Refuse, 0},
        {"failing, header end", "get / http/1.1\r\n\r\n", false, 0, UpgradeVerdict::Refuse, 0},
        {"failing, buffer full", std::string(4095, 'x'), false, 0, UpgradeVerdict::Refuse, 0},
        {"pattern only after a zero byte", "\0GET / HTTP/1.1\r\n\r\n"s, false, 0, UpgradeVerdict::Refuse, 0},
    };
    for (const Case& c : cases) {
        const UpgradeCheck check = CheckUpgradeRequest(c.received, c.peerClosed, c.quietMs);
        EXPECT_EQ(check.verdict, c.verdict) << c.name;
        // requestLength is checked only for Answer; for the other verdicts its value is not
        // compared.
        if (c.verdict == UpgradeVerdict::Answer) {
            EXPECT_EQ(check.requestLength, c.requestLength) << c.name;
        }
    }
}

// With no quiet time and no close, only the blank line can end the wait. Every prefix shorter than
// the head must wait, and every prefix from the head on is answered with the head's length, so the
// four frame bytes that follow are never counted into the request.
TEST(CheckUpgradeRequest, RequestInPiecesIsAnsweredAtItsHeaderEnd)
{
    const std::string request = kBrowserRequest + "\x81\x02hi";
    const size_t headerEnd = kBrowserRequest.size();
    // have runs from the empty prefix up to and including the whole string.
    for (size_t have = 0; have <= request.size(); ++have) {
        const UpgradeCheck check = CheckUpgradeRequest(std::string_view(request).substr(0, have), false, 0);
        if (have < headerEnd) {
            EXPECT_EQ(check.verdict, UpgradeVerdict::NeedMore) << have;
        } else {
            EXPECT_EQ(check.verdict, UpgradeVerdict::Answer) << have;
            EXPECT_EQ(check.requestLength, headerEnd) << have;
        }
    }
}

} // namespace
