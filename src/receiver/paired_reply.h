// The reply to every pair request, as the receiver writes it: one unmasked
// WebSocket text frame of 53 bytes. Pure; the tools' tests read it too.
#pragma once

// The frame's JSON text.
inline constexpr char kPairedReplyText[] = R"({"type":"paired","data":{"sessionId":"ov-win-100"}})";
// The whole frame: FIN and text opcode, the length (51), then the text.
inline constexpr char kPairedReply[] = "\x81\x33{\"type\":\"paired\",\"data\":{\"sessionId\":\"ov-win-100\"}}";
inline constexpr int kPairedReplyBytes = sizeof(kPairedReply) - 1;
static_assert(kPairedReplyBytes == 53);
static_assert(sizeof(kPairedReplyText) - 1 == 0x33);
