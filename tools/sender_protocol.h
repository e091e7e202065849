// The sender's side of the receiver protocol, as pure functions: the opening
// handshake (request, reply check), client frames, the pair request and the
// frame message, and telling an image file's format by its first bytes.
// sender_client.cpp does the socket calls around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr uint16_t kDefaultReceiverPort = 9595;

constexpr int kOpText = 1;
constexpr int kOpClose = 8;
constexpr int kOpPing = 9;
constexpr int kOpPong = 10;

// The Sec-WebSocket-Key value for a 16-byte nonce (its Base64, RFC 6455 4.1).
std::string WebSocketKey(const unsigned char nonce[16]);

// The Sec-WebSocket-Accept value a server must return for `key`.
std::string AcceptFor(std::string_view key);

// The client's opening request: GET / with Host, Upgrade, Connection,
// Sec-WebSocket-Key and Sec-WebSocket-Version 13, ending in a blank line.
std::string HandshakeRequest(std::string_view host, uint16_t port, std::string_view key);

// Length of the reply header up to and including its blank line, or npos
// while the blank line has not arrived. Bytes after it are the first frames.
size_t ReplyHeaderLength(std::string_view received);

// Checks a reply header: status 101, and unless `legacy`, the Upgrade and
// Connection headers and the accept value for `key`. Empty when it is good,
// else a one-line reason.
std::string CheckHandshakeReply(std::string_view header, std::string_view key, bool legacy);

// One final frame as a client sends it: masked with `mask`, or unmasked when
// `mask` is null (what a minimal sender does, which RFC 6455 forbids).
std::string ClientFrame(int opcode, std::string_view payload, const unsigned char* mask);

// {"type":"pair","code":"<code>"}; the code is put in as it is.
std::string PairRequest(std::string_view code);

// {"type":"frame","image":"<base64>"}
std::string FrameMessage(std::string_view base64);

// The receiver answers a pair request with a text message naming "paired".
bool IsPairedReply(std::string_view payload);

enum class ImageKind { Unknown, Jpeg, Png, Bmp, Gif };

// The format by the file's magic bytes; Unknown for anything else.
ImageKind SniffImage(std::string_view bytes);
