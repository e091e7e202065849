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

// Called after each receive with everything received so far (at most
// kMaxRequestBytes). `quiet`: no byte arrived for a while; `peerClosed`: the
// sender closed or the receive failed. A passing request is answered at its
// header end, or with what has arrived once no more can come; a failing one is
// refused once it is complete. A failing request that is merely quiet is left
// to the caller's deadline.
UpgradeCheck CheckUpgradeRequest(std::string_view received, bool peerClosed, bool quiet);
