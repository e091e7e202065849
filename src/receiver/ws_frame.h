// The WebSocket frame reader (RFC 6455): an incremental state machine over
// received bytes that never touches a socket; and the server frames we send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Largest message (sum of its fragments) the reader will hold.
constexpr size_t kMaxMessageBytes = 16u * 1024 * 1024;

enum class WsEventKind { NeedMore, Message, Ping, Pong, Close, Error };

struct WsEvent {
    WsEventKind kind = WsEventKind::NeedMore;
    int opcode = 0;       // 1 text or 2 binary for Message; 8, 9, 10 for control frames
    std::string payload;  // the whole message, or the control frame's payload
    uint16_t errorCode = 0; // 1002 protocol error or 1009 too big, for Error
};

enum class WsStage { FirstByte, SecondByte, ExtendedLength, MaskKey, Payload, Failed };

// Default-initialised is the start state.
struct WsReader {
    WsStage stage = WsStage::FirstByte;

    // The frame being read.
    bool fin = false;
    int opcode = 0;
    bool masked = false;
    unsigned lengthBytes = 0; // 2 or 8 in ExtendedLength
    unsigned have = 0;        // bytes of the extended length or mask key read so far
    uint64_t length = 0;
    uint64_t remaining = 0;   // payload bytes still to come
    unsigned char mask[4] = {};
    unsigned maskPhase = 0;   // mask byte for the next payload byte

    // The message being joined from its fragments, and the current control
    // frame's payload, kept apart because control frames may come between fragments.
    bool inMessage = false;
    int messageOpcode = 0;
    std::string message;
    std::string control;

    uint16_t errorCode = 0;
};

// Consumes bytes from data[0..n) until one event is complete or the input is
// used up; returns the number of bytes consumed and sets ev (NeedMore when the
// input ran out mid-frame). Call again with the rest. After an Error the
// reader stays failed: later calls consume nothing and report the same Error.
size_t WsRead(WsReader& r, const unsigned char* data, size_t n, WsEvent& ev);

// False if any reserved bit is set or the opcode is not 0, 1, 2, 8, 9 or 10.
bool CanStartWsFrame(unsigned char firstByte);

// One unmasked final frame, as a server sends it.
std::string WsFrameBytes(int opcode, std::string_view payload);

// A close frame carrying `code`.
std::string WsCloseFrame(uint16_t code);

// The answer to a sender's close: its status code echoed, or an empty body when
// it sent none, or a code no endpoint may put on the wire (1005, 1006, 1015,
// and the unassigned ones below 3000).
std::string WsCloseReply(std::string_view closePayload);
