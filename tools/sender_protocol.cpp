// The sender's handshake, frames and messages, built and checked without a socket.
#include "sender_protocol.h"

#include <string>

#include "receiver/base64.h"
#include "receiver/sha1.h"

namespace {

constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view Trim(std::string_view s)
{
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Whether a comma-separated header value lists `token` (case-insensitive):
// "Connection: keep-alive, Upgrade" is a valid upgrade answer.
bool ListsToken(std::string_view value, std::string_view token)
{
    while (!value.empty()) {
        const size_t comma = value.find(',');
        if (EqualsIgnoringCase(Trim(value.substr(0, comma)), token)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        value.remove_prefix(comma + 1);
    }
    return false;
}

struct ReplyHeaders {
    std::string_view statusLine;
    bool hasUpgrade = false, hasConnection = false, hasAccept = false;
    std::string_view upgrade, connection, accept;
};

// Splits the header into its status line and the three headers we check;
// the first occurrence of each counts. Tolerates bare LF line ends.
ReplyHeaders ParseReply(std::string_view header)
{
    ReplyHeaders r;
    bool first = true;
    while (!header.empty()) {
        size_t end = header.find('\n');
        std::string_view line = header.substr(0, end);
        header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (first) {
            r.statusLine = line;
            first = false;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (EqualsIgnoringCase(name, "Upgrade") && !r.hasUpgrade) {
            r.hasUpgrade = true;
            r.upgrade = value;
        } else if (EqualsIgnoringCase(name, "Connection") && !r.hasConnection) {
            r.hasConnection = true;
            r.connection = value;
        } else if (EqualsIgnoringCase(name, "Sec-WebSocket-Accept") && !r.hasAccept) {
            r.hasAccept = true;
            r.accept = value;
        }
    }
    return r;
}

void AppendLength(std::string& frame, uint64_t length, bool masked)
{
    const char maskBit = masked ? static_cast<char>(0x80) : 0;
    if (length <= 125) {
        frame.push_back(static_cast<char>(maskBit | static_cast<char>(length)));
    } else if (length <= 0xFFFF) {
        frame.push_back(static_cast<char>(maskBit | 126));
        frame.push_back(static_cast<char>(length >> 8));
        frame.push_back(static_cast<char>(length));
    } else {
        frame.push_back(static_cast<char>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.push_back(static_cast<char>(length >> shift));
        }
    }
}

} // namespace

std::string WebSocketKey(const unsigned char nonce[16])
{
    return Base64Encode(nonce, 16);
}

std::string AcceptFor(std::string_view key)
{
    std::string keyed(key);
    keyed += kWebSocketGuid;
    unsigned char digest[20];
    Sha1(keyed.data(), keyed.size(), digest);
    return Base64Encode(digest, sizeof digest);
}

std::string HandshakeRequest(std::string_view host, uint16_t port, std::string_view key)
{
    std::string request = "GET / HTTP/1.1\r\nHost: ";
    request += host;
    request += ':';
    request += std::to_string(port);
    request +=
        "\r\n"
        "Upgrade: websocket\r\n"
        "Connection: Upgrade\r\n"
        "Sec-WebSocket-Key: ";
    request += key;
    request +=
        "\r\n"
        "Sec-WebSocket-Version: 13\r\n"
        "\r\n";
    return request;
}

size_t ReplyHeaderLength(std::string_view received)
{
    const size_t end = received.find(kHeaderEnd);
    return end == std::string_view::npos ? std::string_view::npos : end + kHeaderEnd.size();
}

std::string CheckHandshakeReply(std::string_view header, std::string_view key, bool legacy)
{
    const ReplyHeaders r = ParseReply(header);

    // "HTTP/1.1 101" followed by the end of the line or a reason phrase.
    const std::string_view status = r.statusLine;
    const bool is101 = status.substr(0, 12) == "HTTP/1.1 101" && (status.size() == 12 || status[12] == ' ');
    if (!is101) {
        std::string shown(status.substr(0, 80));
        for (char& c : shown) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
                c = '?';
            }
        }
        return "expected \"HTTP/1.1 101 Switching Protocols\", got \"" + shown + "\"";
    }
    if (legacy) {
        return {};
    }
    if (!r.hasUpgrade || !EqualsIgnoringCase(r.upgrade, "websocket")) {
        return "the reply has no \"Upgrade: websocket\" header";
    }
    if (!r.hasConnection || !ListsToken(r.connection, "Upgrade")) {
        return "the reply has no \"Connection: Upgrade\" header";
    }
    if (!r.hasAccept) {
        return "the reply has no Sec-WebSocket-Accept header";
    }
    const std::string expected = AcceptFor(key);
    if (r.accept != expected) {
        return "Sec-WebSocket-Accept is \"" + std::string(r.accept.substr(0, 64)) + "\", expected \"" +
               expected + "\"";
    }
    return {};
}

std::string ClientFrame(int opcode, std::string_view payload, const unsigned char* mask)
{
    std::string frame;
    frame.reserve(payload.size() + 14);
    frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
    AppendLength(frame, payload.size(), mask != nullptr);
    if (mask == nullptr) {
        frame.append(payload);
        return frame;
    }
    frame.append(reinterpret_cast<const char*>(mask), 4);
    const size_t start = frame.size();
    frame.append(payload);
    for (size_t i = 0; i < payload.size(); ++i) {
        frame[start + i] = static_cast<char>(frame[start + i] ^ mask[i & 3]);
    }
    return frame;
}

std::string PairRequest(std::string_view code)
{
    return "{\"type\":\"pair\",\"code\":\"" + std::string(code) + "\"}";
}

std::string FrameMessage(std::string_view base64)
{
    std::string message;
    message.reserve(base64.size() + 32);
    message += "{\"type\":\"frame\",\"image\":\"";
    message += base64;
    message += "\"}";
    return message;
}

bool IsPairedReply(std::string_view payload)
{
    return payload.find("paired") != std::string_view::npos;
}

ImageKind SniffImage(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xFF\xD8\xFF") {
        return ImageKind::Jpeg;
    }
    if (bytes.substr(0, 8) == "\x89PNG\r\n\x1A\n") {
        return ImageKind::Png;
    }
    if (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a") {
        return ImageKind::Gif;
    }
    // "BM" alone is common in text, so also ask for a known info header size
    // (little-endian, right after the 14-byte file header).
    if (bytes.substr(0, 2) == "BM" && bytes.size() >= 18) {
        uint32_t infoSize = 0;
        for (int i = 3; i >= 0; --i) {
            infoSize = (infoSize << 8) | static_cast<unsigned char>(bytes[14 + i]);
        }
        for (uint32_t known : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
            if (infoSize == known) {
                return ImageKind::Bmp;
            }
        }
    }
    return ImageKind::Unknown;
}
