// The opening handshake: the upgrade test on a sender's request, the decision
// when a request arriving in pieces is complete, and the 101 reply.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The receiver reads at most this many request bytes.
constexpr size_t kMaxRequestBytes = 4095;

// The request text is `received` cut at its first zero byte and at
// kMaxRequestBytes; it passes if it holds "GET /" or "Upgrade: websocket"
// anywhere, byte-exact and case-sensitive.
bool PassesUpgradeTest(std::string_view received);

// The 129-byte 101 reply. The accept value is computed from the request's
// Sec-WebSocket-Key header (RFC 6455) when it has one, and is otherwise the
// RFC's example value "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=".
std::string UpgradeReply(std::string_view request);

enum class UpgradeVerdict { NeedMore, Answer, Refuse };

struct UpgradeCheck {
    UpgradeVerdict verdict;
    size_t requestLength; // bytes that belong to the request; bytes after it are the sender's first message
};

// A passing request whose header has not ended is answered with what has
// arrived once no byte has come for this long: a sender may write only
// "GET /". One whose first line is a whole HTTP request line is not: it
// ends with a blank line, and until then it has stalled (or has been held
// back by the network), so it waits for its header end, within the
// handshake deadline. A standard client's request (one with a Sec-WebSocket-* line) gets
// longer, since Nagle's algorithm and a delayed ACK can hold back its last
// piece for about 200 ms and answering early would cut off its key.
constexpr unsigned kRequestQuietMs = 100;
constexpr unsigned kStandardClientQuietMs = 1000;
unsigned QuietBeforeAnswerMs(std::string_view received);

// Called after each receive, and after each pause, with everything received so
// far (at most kMaxRequestBytes). `quietMs`: how long since the last byte
// arrived; `peerClosed`: the sender closed or the receive failed. A passing
// request is answered at its header end, or with what has arrived once it has
// been quiet long enough or no more can come; a failing one is refused once it
// is complete. A failing request that is merely quiet is left to the caller's
// deadline.
UpgradeCheck CheckUpgradeRequest(std::string_view received, bool peerClosed, unsigned quietMs);
