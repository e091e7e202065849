// Upgrade test, request completeness and the 101 reply with its accept value.
#include "receiver/upgrade.h"

#include "receiver/base64.h"
#include "receiver/sha1.h"

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kKeyHeader = "Sec-WebSocket-Key";
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::string_view kExampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

bool SameLetterIgnoringCase(char a, char b)
{
    if (a >= 'A' && a <= 'Z') {
        a = static_cast<char>(a - 'A' + 'a');
    }
    if (b >= 'A' && b <= 'Z') {
        b = static_cast<char>(b - 'A' + 'a');
    }
    return a == b;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (!SameLetterIgnoringCase(text[i], prefix[i])) {
            return false;
        }
    }
    return true;
}

// The value of the first "Sec-WebSocket-Key:" line, blanks and tabs trimmed;
// false when the headers hold no such line.
bool FindWebSocketKey(std::string_view headers, std::string_view& key)
{
    size_t lineStart = 0;
    while (lineStart < headers.size()) {
        size_t lineEnd = headers.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = headers.size();
        }
        std::string_view line = headers.substr(lineStart, lineEnd - lineStart);
        if (StartsWithIgnoringCase(line, kKeyHeader) && line.size() > kKeyHeader.size() &&
            line[kKeyHeader.size()] == ':') {
            std::string_view value = line.substr(kKeyHeader.size() + 1);
            const size_t cr = value.find('\r');
            if (cr != std::string_view::npos) {
                value = value.substr(0, cr);
            }
            const size_t first = value.find_first_not_of(" \t");
            if (first == std::string_view::npos) {
                key = std::string_view();
            } else {
                const size_t last = value.find_last_not_of(" \t");
                key = value.substr(first, last - first + 1);
            }
            return true;
        }
        lineStart = lineEnd + 1;
    }
    return false;
}

// True once the request shows a Sec-WebSocket-* header line, or is in the
// middle of one: only standard clients send those.
bool FromStandardClient(std::string_view received)
{
    constexpr std::string_view kPrefix = "Sec-WebSocket-";
    size_t lineStart = received.find('\n');
    while (lineStart != std::string_view::npos) {
        ++lineStart;
        const std::string_view rest = received.substr(lineStart);
        if (StartsWithIgnoringCase(rest, kPrefix)) {
            return true;
        }
        const size_t lineEnd = rest.find('\n');
        if (lineEnd == std::string_view::npos) {
            // The last line so far, possibly cut inside the header's name.
            return !rest.empty() && StartsWithIgnoringCase(kPrefix, rest);
        }
        lineStart = lineStart + lineEnd;
    }
    return false;
}

// True once the first line is a whole HTTP request line ("GET /x HTTP/1.1"
// and its line end): such a request ends with a blank line, and one that
// stops short of it has stalled, it was not cut short by a quiet sender.
bool StartsAsHttpRequest(std::string_view received)
{
    const size_t lineEnd = received.find('\n');
    if (lineEnd == std::string_view::npos) {
        return false;
    }
    return received.substr(0, lineEnd).find(" HTTP/") != std::string_view::npos;
}

} // namespace

bool PassesUpgradeTest(std::string_view received)
{
    std::string_view text = received.substr(0, kMaxRequestBytes);
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos) {
        text = text.substr(0, zero);
    }
    return text.find("GET /") != std::string_view::npos ||
           text.find("Upgrade: websocket") != std::string_view::npos;
}

std::string UpgradeReply(std::string_view request)
{
    std::string_view headers = request;
    const size_t end = request.find(kHeaderEnd);
    if (end != std::string_view::npos) {
        headers = request.substr(0, end + kHeaderEnd.size());
    }

    // Whatever bytes the key holds only feed the hash, so the reply is always
    // the same well-formed 129 bytes. An empty key is still a key: a client
    // that checks the accept value computes it from the empty string too.
    std::string accept(kExampleAccept);
    std::string_view key;
    if (FindWebSocketKey(headers, key)) {
        std::string keyed(key);
        keyed += kWebSocketGuid;
        unsigned char digest[20];
        Sha1(keyed.data(), keyed.size(), digest);
        accept = Base64Encode(digest, sizeof digest);
    }

    std::string reply =
        "HTTP/1.1 101 Switching Protocols\r\n"
        "Upgrade: websocket\r\n"
        "Connection: Upgrade\r\n"
        "Sec-WebSocket-Accept: ";
    reply += accept;
    reply += "\r\n\r\n";
    return reply;
}

unsigned QuietBeforeAnswerMs(std::string_view received)
{
    return FromStandardClient(received.substr(0, kMaxRequestBytes)) ? kStandardClientQuietMs : kRequestQuietMs;
}

UpgradeCheck CheckUpgradeRequest(std::string_view received, bool peerClosed, unsigned quietMs)
{
    received = received.substr(0, kMaxRequestBytes);
    const bool passes = PassesUpgradeTest(received);
    const size_t end = received.find(kHeaderEnd);
    const bool full = received.size() == kMaxRequestBytes;

    if (passes && end != std::string_view::npos) {
        return {UpgradeVerdict::Answer, end + kHeaderEnd.size()};
    }
    if (passes && (peerClosed || full)) {
        return {UpgradeVerdict::Answer, received.size()};
    }
    if (passes && !StartsAsHttpRequest(received) && quietMs >= QuietBeforeAnswerMs(received)) {
        return {UpgradeVerdict::Answer, received.size()};
    }
    if (!passes && (end != std::string_view::npos || full || peerClosed)) {
        return {UpgradeVerdict::Refuse, 0};
    }
    return {UpgradeVerdict::NeedMore, 0};
}
