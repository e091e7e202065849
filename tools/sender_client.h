// The sender's connection to a receiver, shared by orvessa-sender and
// live_bench: connecting (from a chosen source address), the checked upgrade,
// pairing, writing frames while answering what the receiver sends (pings,
// its close), and the closing handshake. One non-blocking socket; every wait
// has a deadline. The bytes on the wire are built by sender_protocol.h.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "receiver/ws_frame.h"
#include "sender_protocol.h"

using SenderClock = std::chrono::steady_clock;

struct SenderOptions {
    std::string host = "127.0.0.1";
    uint16_t port = kDefaultReceiverPort;
    std::string from;        // source address to bind first; empty: the system picks
    bool legacy = false;     // unmasked frames; of the reply only its 101 status is checked
    double timeout = 5;      // seconds for connecting, the upgrade reply and the paired reply
    double stallTimeout = 5; // seconds a receiver may take none of our bytes before we give up
    // Set from a signal handler: waits for the receiver end early. Not owned; may be null.
    const volatile std::sig_atomic_t* stop = nullptr;
};

struct SenderLink {
    int fd = -1;             // owned; closed by CloseLink
    SenderOptions options;
    WsReader reader;
    bool upgraded = false;   // until then incoming bytes are the HTTP reply, not frames
    bool midFrame = false;   // a frame is partly written: nothing else may go out
    std::string controlOut;  // pongs, held until the frame being written is complete
    bool paired = false;
    std::string pairedReply; // its first 120 bytes
    bool closed = false;     // the receiver sent a close frame or the connection ended
    std::string closeNote;   // how it ended, for the user
    std::string closeCode;   // the 2-byte status of the receiver's close frame, if it gave one
    std::string error;       // a failure on our side: a stalled write
    uint64_t bytesSent = 0;
};

// Connects to options.host:port (binding options.from first, if given).
// False with `error` set; the link then holds no socket.
bool ConnectLink(SenderLink& link, const SenderOptions& options, std::string& error);

// "ADDR:PORT" of our end of the connection.
std::string LocalAddress(const SenderLink& link);

// Sends the upgrade request and checks the reply (its accept value against
// our key unless legacy). Frames that came right behind the reply are kept.
bool Upgrade(SenderLink& link, std::string& error);

// Sends a pair request and waits for the paired reply, answering pings.
bool Pair(SenderLink& link, std::string_view code, std::string& error);

// One frame as this link sends it: masked with a fresh random key, or
// unmasked when legacy.
std::string MakeFrame(const SenderLink& link, int opcode, std::string_view payload);

// One frame masked with a fresh random key; safe to call on several threads.
std::string MaskedFrame(int opcode, std::string_view payload);

// Writes one whole frame made by MakeFrame or MaskedFrame, in `pieces`
// separate writes. While the socket is full it reads what the receiver sends,
// so a receiver that talks back never deadlocks against us. False once the
// link is down: the receiver closed, or took nothing for stallTimeout.
bool WriteFrame(SenderLink& link, std::string_view frame, unsigned pieces = 1);

// Reads and acts on what the receiver sends (pings get their pong) until
// `deadline`; with a deadline already past, only what has arrived. Returns
// early when options.stop is set. False once the link is down.
bool Serve(SenderLink& link, SenderClock::time_point deadline);

// Whether the link can still carry frames.
bool LinkUp(const SenderLink& link);

// Why the link is down: our failure, or how the receiver ended it.
std::string LinkProblem(const SenderLink& link);

// Ends the connection. If the receiver closed, its close is echoed with its
// status; if the link is still up, ours (1000) is sent and the receiver's
// answer awaited for up to a second; cut mid-frame or after a stalled write,
// the socket is simply closed.
void CloseLink(SenderLink& link);
