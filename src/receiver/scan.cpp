// The pair and image pattern search on a whole message, and its incremental
// form for raw (unframed) senders.
#include "receiver/scan.h"

#include <algorithm>

namespace {

constexpr std::string_view kPairPattern = "\"type\":\"pair\"";
constexpr std::string_view kImagePattern = "\"image\":\"";

// Length of the longest end of `text` that is a proper prefix of a pattern.
size_t PatternPrefixAtEnd(std::string_view text)
{
    const size_t longest = std::min(text.size(), kPairPattern.size() - 1);
    for (size_t len = longest; len > 0; --len) {
        const std::string_view end = text.substr(text.size() - len);
        if (kPairPattern.substr(0, len) == end ||
            (len < kImagePattern.size() && kImagePattern.substr(0, len) == end)) {
            return len;
        }
    }
    return 0;
}

// Appends to the open image field, dropping it once it would pass the cap.
void AppendToImage(RawScanner& s, std::string_view piece)
{
    if (piece.size() > kMaxMessageBytes - s.image.size()) {
        s.inImage = false;
        std::string().swap(s.image);
        return;
    }
    s.image.append(piece);
}

// Scans one chunk (the carry already in front of it) with no field open.
void ScanRawChunk(RawScanner& s, std::string_view text, std::vector<RawAction>& out)
{
    const ScanResult found = ScanMessage(text);
    if (found.kind == ScanKind::Pair) {
        out.push_back({RawActionKind::Pair, std::string()});
        return;
    }
    if (found.kind == ScanKind::Image) {
        out.push_back({RawActionKind::Image,
                       std::string(text.substr(found.imageStart, found.imageLength))});
        return;
    }
    const size_t pattern = text.find(kImagePattern);
    if (pattern != std::string_view::npos) {
        // The field runs past the chunk's end (possibly right after the pattern).
        s.inImage = true;
        s.image.clear();
        AppendToImage(s, text.substr(pattern + kImagePattern.size()));
        return;
    }
    s.carry.assign(text.substr(text.size() - PatternPrefixAtEnd(text)));
}

} // namespace

ScanResult ScanMessage(std::string_view msg)
{
    if (msg.find(kPairPattern) != std::string_view::npos) {
        return {ScanKind::Pair, 0, 0};
    }
    const size_t pattern = msg.find(kImagePattern);
    if (pattern == std::string_view::npos) {
        return {ScanKind::Nothing, 0, 0};
    }
    const size_t start = pattern + kImagePattern.size();
    if (start >= msg.size()) {
        return {ScanKind::Nothing, 0, 0};
    }
    const size_t quote = msg.find('"', start);
    if (quote == std::string_view::npos) {
        return {ScanKind::Nothing, 0, 0};
    }
    return {ScanKind::Image, start, quote - start};
}

void RawScanFeed(RawScanner& s, std::string_view chunk, std::vector<RawAction>& out)
{
    if (s.inImage) {
        const size_t quote = chunk.find('"');
        if (quote == std::string_view::npos) {
            AppendToImage(s, chunk);
            return;
        }
        AppendToImage(s, chunk.substr(0, quote));
        if (s.inImage) {
            out.push_back({RawActionKind::Image, std::move(s.image)});
            s.image = std::string();
            s.inImage = false;
        }
        chunk = chunk.substr(quote + 1);
    }

    if (s.carry.empty()) {
        ScanRawChunk(s, chunk, out);
        return;
    }
    // Rare: only when the last chunk ended inside a pattern.
    std::string joined;
    joined.swap(s.carry);
    joined.append(chunk);
    ScanRawChunk(s, joined, out);
}
