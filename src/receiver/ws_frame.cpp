// Incremental RFC 6455 frame reader (header, extended length, mask key,
// payload) and the unmasked frames the receiver sends.
#include "receiver/ws_frame.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kContinuation = 0;
constexpr int kText = 1;
constexpr int kBinary = 2;
constexpr int kClose = 8;
constexpr int kPing = 9;
constexpr int kPong = 10;

// Close codes the reader reports on failure.
constexpr uint16_t kProtocolError = 1002;
constexpr uint16_t kTooBig = 1009;

bool IsControl(int opcode)
{
    // Bit 3 marks a control opcode; of those, CanStartWsFrame lets only 8, 9 and 10 through.
    return (opcode & 8) != 0;
}

size_t Fail(WsReader& r, WsEvent& ev, uint16_t code, size_t consumed)
{
    // The returned count includes the offending byte, so the caller knows how far the input was
    // used.
    r.stage = WsStage::Failed;
    r.errorCode = code;
    // A failed reader never delivers again; give its memory back now.
    std::string().swap(r.message);
    std::string().swap(r.control);
    ev.kind = WsEventKind::Error;
    ev.errorCode = code;
    return consumed;
}

// XORs p[0..n) with the mask, starting at mask byte `phase`, eight bytes at a time.
void Unmask(unsigned char* p, size_t n, const unsigned char mask[4], unsigned phase)
{
    // Because 8 is a multiple of 4, one rotated 8-byte key fits every word; both key and word are
    // loaded with memcpy the same way, so byte order does not matter and no alignment is needed.
    unsigned char key8[8];
    for (unsigned k = 0; k < 8; ++k) {
        key8[k] = mask[(phase + k) & 3];
    }
    uint64_t key;
    std::memcpy(&key, key8, 8);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        word ^= key;
        std::memcpy(p + i, &word, 8);
    }
    for (; i < n; ++i) {
        p[i] ^= key8[i & 7];
    }
}

// The frame's payload is complete. True when that completes an event.
bool FinishFrame(WsReader& r, WsEvent& ev)
{
    // Reset first so the next byte, in this call or the next, starts a new frame.
    r.stage = WsStage::FirstByte;
    if (IsControl(r.opcode)) {
        ev.kind = r.opcode == kClose  ? WsEventKind::Close
                  : r.opcode == kPing ? WsEventKind::Ping
                                      : WsEventKind::Pong;
        ev.opcode = r.opcode;
        ev.payload.swap(r.control);
        r.control.clear();
        return true;
    }
    // A non-final data frame leaves its bytes in message and inMessage set, so only a continuation
    // may follow.
    if (!r.fin) {
        return false;
    }
    ev.kind = WsEventKind::Message;
    ev.opcode = r.messageOpcode;
    ev.payload = std::move(r.message);
    // Assigned afresh so the next message starts from an empty string with no capacity left over.
    r.message = std::string();
    r.inMessage = false;
    return true;
}

// The length is known (and the mask key read, if any).
bool StartPayload(WsReader& r, WsEvent& ev)
{
    r.remaining = r.length;
    // Each frame has its own mask key, applied from its first byte.
    r.maskPhase = 0;
    // Finishing here reports a zero-length frame at once; left to the Payload stage it would wait
    // for a further byte to arrive.
    if (r.length == 0) {
        return FinishFrame(r, ev);
    }
    r.stage = WsStage::Payload;
    return false;
}

// The whole length is known: check it before anything is allocated for it.
// Returns 0 when the frame may go on, else the error code.
uint16_t CheckLength(WsReader& r)
{
    if (r.length >> 63) {
        return kProtocolError;
    }
    if (!IsControl(r.opcode)) {
        // Written as a subtraction so a huge length cannot overflow the sum; message never exceeds
        // the cap, so the right side never wraps. With 10 bytes of room left, an 11-byte frame is
        // refused.
        if (r.length > kMaxMessageBytes - r.message.size()) {
            return kTooBig;
        }
        // Room for this frame, growing at least geometrically so that many
        // small fragments do not copy the message over and over, and never
        // past the cap. reserve() on a grown string may round up beyond what
        // is asked; a fresh string gets what is asked.
        const size_t need = r.message.size() + static_cast<size_t>(r.length);
        if (need > r.message.capacity()) {
            std::string grown;
            // Example: capacity 100 and need 130 reserves 200; need 300 reserves 300; neither
            // exceeds kMaxMessageBytes.
            grown.reserve(std::min(std::max(need, 2 * r.message.capacity()), kMaxMessageBytes));
            grown.append(r.message);
            r.message.swap(grown);
        }
    }
    return 0;
}

} // namespace

bool CanStartWsFrame(unsigned char firstByte)
{
    // The three reserved bits; the reply negotiates no extension, so they must be clear.
    if ((firstByte & 0x70) != 0) {
        return false;
    }
    const int opcode = firstByte & 0x0F;
    return opcode == kContinuation || opcode == kText || opcode == kBinary || opcode == kClose ||
           opcode == kPing || opcode == kPong;
}

size_t WsRead(WsReader& r, const unsigned char* data, size_t n, WsEvent& ev)
{
    // Cleared on every call so a payload from an earlier event is never reported again.
    ev.kind = WsEventKind::NeedMore;
    ev.opcode = 0;
    ev.payload.clear();
    ev.errorCode = 0;

    if (r.stage == WsStage::Failed) {
        ev.kind = WsEventKind::Error;
        ev.errorCode = r.errorCode;
        return 0;
    }

    size_t i = 0;
    while (i < n) {
        switch (r.stage) {
        case WsStage::FirstByte: {
            const unsigned char b = data[i++];
            if (!CanStartWsFrame(b)) {
                return Fail(r, ev, kProtocolError, i);
            }
            r.fin = (b & 0x80) != 0;
            r.opcode = b & 0x0F;
            // A continuation with no message open, or a new data frame while one is open, breaks
            // fragment order.
            if (r.opcode == kContinuation && !r.inMessage) {
                return Fail(r, ev, kProtocolError, i);
            }
            if (r.opcode == kText || r.opcode == kBinary) {
                if (r.inMessage) {
                    return Fail(r, ev, kProtocolError, i);
                }
                r.inMessage = true;
                r.messageOpcode = r.opcode;
            }
            // Control frames may not be fragmented.
            if (IsControl(r.opcode) && !r.fin) {
                return Fail(r, ev, kProtocolError, i);
            }
            r.stage = WsStage::SecondByte;
            break;
        }
        case WsStage::SecondByte: {
            const unsigned char b = data[i++];
            r.masked = (b & 0x80) != 0;
            const unsigned length7 = b & 0x7F;
            // Control payloads are at most 125 bytes, so they never use an extended length.
            if (IsControl(r.opcode) && length7 > 125) {
                return Fail(r, ev, kProtocolError, i);
            }
            r.have = 0;
            if (length7 >= 126) {
                r.lengthBytes = length7 == 126 ? 2 : 8;
                r.length = 0;
                r.stage = WsStage::ExtendedLength;
                break;
            }
            r.length = length7;
            // Short lengths are checked here; 126 and 127 are checked once all their length bytes
            // are in.
            if (const uint16_t code = CheckLength(r)) {
                return Fail(r, ev, code, i);
            }
            if (r.masked) {
                r.stage = WsStage::MaskKey;
            } else if (StartPayload(r, ev)) {
                return i;
            }
            break;
        }
        case WsStage::ExtendedLength: {
            // Big-endian: bytes 0x01 then 0x00 give 256.
            r.length = (r.length << 8) | data[i++];
            if (++r.have < r.lengthBytes) {
                break;
            }
            if (const uint16_t code = CheckLength(r)) {
                return Fail(r, ev, code, i);
            }
            r.have = 0;
            if (r.masked) {
                r.stage = WsStage::MaskKey;
            } else if (StartPayload(r, ev)) {
                return i;
            }
            break;
        }
        case WsStage::MaskKey: {
            r.mask[r.have] = data[i++];
            if (++r.have < 4) {
                break;
            }
            r.have = 0;
            if (StartPayload(r, ev)) {
                return i;
            }
            break;
        }
        case WsStage::Payload: {
            // Straight into the buffer that will be handed out, unmasked in place.
            std::string& target = IsControl(r.opcode) ? r.control : r.message;
            // Capped at the frame's remaining bytes, so bytes of a following frame stay for the
            // next pass of the loop.
            const size_t take = static_cast<size_t>(std::min<uint64_t>(r.remaining, n - i));
            const size_t old = target.size();
            target.append(reinterpret_cast<const char*>(data + i), take);
            if (r.masked) {
                Unmask(reinterpret_cast<unsigned char*>(&target[old]), take, r.mask, r.maskPhase);
                // Carried across calls: 5 bytes taken at phase 0 leave phase 1, so the next piece
                // continues with the right mask byte.
                r.maskPhase = static_cast<unsigned>((r.maskPhase + take) & 3);
            }
            i += take;
            r.remaining -= take;
            // When FinishFrame reports no event (a non-final fragment), the loop goes on to the
            // next frame within the same call.
            if (r.remaining == 0 && FinishFrame(r, ev)) {
                return i;
            }
            break;
        }
        case WsStage::Failed:
            return i;
        }
    }
    // The input ran out mid-frame: every byte is consumed, the partial state is kept, and ev stays
    // NeedMore.
    return i;
}

std::string WsFrameBytes(int opcode, std::string_view payload)
{
    std::string frame;
    // 10 covers the largest header: two bytes plus an 8-byte length.
    frame.reserve(payload.size() + 10);
    // FIN is always set and the mask bit never is, so every frame sent is whole and unmasked.
    frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
    const uint64_t length = payload.size();
    // Example: 125 bytes fit in one length byte; 126 is written as 126 then 0x00 0x7E; 65536 needs
    // 127 and eight bytes.
    if (length <= 125) {
        frame.push_back(static_cast<char>(length));
    } else if (length <= 0xFFFF) {
        frame.push_back(static_cast<char>(126));
        frame.push_back(static_cast<char>(length >> 8));
        frame.push_back(static_cast<char>(length));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.push_back(static_cast<char>(length >> shift));
        }
    }
    frame.append(payload);
    return frame;
}

std::string WsCloseFrame(uint16_t code)
{
    const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    return WsFrameBytes(kClose, std::string_view(payload, 2));
}

std::string WsCloseReply(std::string_view closePayload)
{
    // A single byte cannot hold a code, so it is answered as if empty.
    if (closePayload.size() < 2) {
        return WsFrameBytes(kClose, std::string_view());
    }
    // Only the code is echoed; any reason text after it is dropped.
    const unsigned code = (static_cast<unsigned char>(closePayload[0]) << 8) | static_cast<unsigned char>(closePayload[1]);
    const bool sendable = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
                          (code >= 3000 && code <= 4999);
    return sendable ? WsCloseFrame(static_cast<uint16_t>(code)) : WsFrameBytes(kClose, std::string_view());
}
