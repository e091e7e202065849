// Finding the sender's two messages in received text: the pair request and
// the frame message's Base64 image field.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/ws_frame.h"

enum class ScanKind { Nothing, Pair, Image };

struct ScanResult {
    ScanKind kind;
    size_t imageStart;  // Image: where the Base64 text starts in the message
    size_t imageLength; // Image: its length, possibly 0
};

// One outcome per message: the pair pattern "type":"pair" anywhere wins;
// otherwise the first "image":" up to the next quote is the Base64 text.
// Byte-exact and case-sensitive; zero bytes are ordinary bytes.
ScanResult ScanMessage(std::string_view msg);

// For senders that write their JSON straight onto the socket, with no
// WebSocket framing, so that a message may be cut by any receive boundary.
// Default-initialised is the start state.
struct RawScanner {
    bool inImage = false; // an image field is open: its text so far is in `image`
    std::string image;
    std::string carry;    // the end of the last chunk, a proper prefix of a pattern
};

enum class RawActionKind { Pair, Image };

struct RawAction {
    RawActionKind kind;
    std::string base64; // Image: the Base64 text
};

// Scans one received chunk as ScanMessage scans a message, one outcome per
// chunk, except that a message cut by the receive boundary is not lost:
// - an image field without its closing quote is completed by the following
//   chunks (dropped if its text would exceed kMaxMessageBytes); the rest of
//   the chunk that closes it is then scanned as a chunk of its own, so a pair
//   request there is answered too;
// - a chunk that ends with a proper prefix of either pattern, and has no
//   outcome of its own, carries it into the next chunk.
// Appends what it finds to `out`.
void RawScanFeed(RawScanner& s, std::string_view chunk, std::vector<RawAction>& out);
