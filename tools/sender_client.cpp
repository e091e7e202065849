// The sender's socket: connect, upgrade, pair, frames out, the receiver's
// pings and close in. The protocol's bytes come from sender_protocol.cpp.
#include "sender_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

using Seconds = std::chrono::duration<double>;

SenderClock::time_point After(double seconds)
{
    return SenderClock::now() + std::chrono::duration_cast<SenderClock::duration>(Seconds(seconds));
}

bool Stopped(const SenderLink& link)
{
    return link.options.stop != nullptr && *link.options.stop != 0;
}

std::string SecondsText(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

// Waits until `fd` is ready for `events` or `deadline` passes. The ready
// events; 0 on time-out or when a signal came. ppoll, not poll: a sender
// that waits for its next frame's time slot wants it to the microsecond.
short WaitFor(int fd, short events, SenderClock::time_point deadline)
{
    const auto left = std::max(SenderClock::duration::zero(), deadline - SenderClock::now());
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec limit = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd p = {fd, events, 0};
    return ppoll(&p, 1, &limit, nullptr) > 0 ? p.revents : 0;
}

// RFC 6455 wants masking keys an attacker cannot predict.
void RandomBytes(unsigned char* out, size_t n)
{
    thread_local std::random_device source;
    for (size_t i = 0; i < n; i += 4) {
        const unsigned word = source();
        for (size_t k = 0; k < 4 && i + k < n; ++k) {
            out[i + k] = static_cast<unsigned char>(word >> (8 * k));
        }
    }
}

bool ResolveIpv4(const std::string& host, uint16_t port, sockaddr_in& out, std::string& error)
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return false;
    }
    std::memcpy(&out, found->ai_addr, sizeof out);
    out.sin_port = htons(port);
    freeaddrinfo(found);
    return true;
}

void MarkClosed(SenderLink& link, std::string note)
{
    if (!link.closed) {
        link.closed = true;
        link.closeNote = std::move(note);
    }
}

// RFC 6455's meaning of the close codes a receiver is likely to send.
std::string CloseCodeName(unsigned code)
{
    switch (code) {
    case 1000: return ": normal";
    case 1001: return ": going away";
    case 1002: return ": protocol error";
    case 1003: return ": unsupported data";
    case 1007: return ": invalid payload";
    case 1008: return ": policy violation";
    case 1009: return ": message too big";
    case 1011: return ": internal error";
    default: return "";
    }
}

// Acts on the receiver's frames in `data`.
void Feed(SenderLink& link, const char* data, size_t size)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t offset = 0;
    WsEvent ev;
    while (offset < size && !link.closed) {
        offset += WsRead(link.reader, bytes + offset, size - offset, ev);
        switch (ev.kind) {
        case WsEventKind::NeedMore:
        case WsEventKind::Pong:
            break;
        case WsEventKind::Message:
            if (!link.paired && IsPairedReply(ev.payload)) {
                link.paired = true;
                link.pairedReply = ev.payload.substr(0, 120);
            }
            break;
        case WsEventKind::Ping:
            link.controlOut += MakeFrame(link, kOpPong, ev.payload);
            break;
        case WsEventKind::Close: {
            std::string note = "the receiver sent a close frame";
            if (ev.payload.size() >= 2) {
                link.closeCode = ev.payload.substr(0, 2);
                const unsigned code = (static_cast<unsigned char>(ev.payload[0]) << 8) |
                                      static_cast<unsigned char>(ev.payload[1]);
                note += " (code " + std::to_string(code) + CloseCodeName(code);
                if (ev.payload.size() > 2) {
                    note += ", \"" + ev.payload.substr(2, 80) + "\"";
                }
                note += ")";
            }
            MarkClosed(link, note);
            break;
        }
        case WsEventKind::Error:
            MarkClosed(link, "the receiver sent bytes that are not a valid WebSocket frame");
            break;
        }
    }
}

// Reads whatever has arrived, without blocking, and acts on it. False once
// the link is closed.
bool PumpIncoming(SenderLink& link)
{
    char buffer[16384];
    while (!link.closed) {
        const ssize_t n = recv(link.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            Feed(link, buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            MarkClosed(link, "the receiver ended the connection");
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        } else if (errno != EINTR) {
            MarkClosed(link, std::string("the connection failed: ") + std::strerror(errno));
        }
    }
    return false;
}

// Waits until something arrives or `deadline`, then reads it. False once closed.
bool WaitAndPump(SenderLink& link, SenderClock::time_point deadline)
{
    if (WaitFor(link.fd, POLLIN, deadline) != 0) {
        return PumpIncoming(link);
    }
    return !link.closed;
}

// Writes all of `data`. While the socket is full it keeps reading, so a
// receiver that talks back (ping, close) never deadlocks against us. False
// when the link closed or the receiver took nothing for the stall time-out.
bool WriteAll(SenderLink& link, std::string_view data)
{
    auto lastProgress = SenderClock::now();
    const auto stall = std::chrono::duration_cast<SenderClock::duration>(Seconds(link.options.stallTimeout));
    while (!data.empty()) {
        const ssize_t n = send(link.fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            link.bytesSent += static_cast<uint64_t>(n);
            lastProgress = SenderClock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Before the upgrade, incoming bytes are the reply: Upgrade reads them.
            const short ready = WaitFor(link.fd, link.upgraded ? POLLIN | POLLOUT : POLLOUT, lastProgress + stall);
            if ((ready & (POLLIN | POLLHUP | POLLERR)) && link.upgraded && !PumpIncoming(link)) {
                return false;
            }
            if (SenderClock::now() - lastProgress > stall) {
                link.error = "the receiver took no data for " + SecondsText(link.options.stallTimeout) + " s";
                return false;
            }
            continue;
        }
        // EPIPE, ECONNRESET: gone. Its close frame may still be waiting to be read.
        const int err = errno;
        if (link.upgraded) {
            PumpIncoming(link);
        }
        MarkClosed(link, std::string("the connection failed: ") + std::strerror(err));
        return false;
    }
    return true;
}

// Sends the queued pongs. Only between our frames: a control frame may not
// be put inside another frame's bytes.
bool FlushControl(SenderLink& link)
{
    if (link.controlOut.empty()) {
        return true;
    }
    const std::string control = std::move(link.controlOut);
    link.controlOut.clear();
    return WriteFrame(link, control);
}

// The part of `frame` that write number `piece` of `pieces` carries.
std::string_view Piece(std::string_view frame, unsigned piece, unsigned pieces)
{
    const size_t begin = frame.size() * piece / pieces;
    const size_t end = frame.size() * (piece + 1) / pieces;
    return frame.substr(begin, end - begin);
}

} // namespace

bool ConnectLink(SenderLink& link, const SenderOptions& options, std::string& error)
{
    link.options = options;
    sockaddr_in to = {};
    sockaddr_in from = {};
    if (!ResolveIpv4(options.host, options.port, to, error) ||
        (!options.from.empty() && !ResolveIpv4(options.from, 0, from, error))) {
        return false;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    // Each write goes out at once: frames are big, a benchmark times a
    // frame from its last byte, and --pieces wants its writes to leave as
    // separate segments.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    // Without the bind, Linux sends from 127.0.0.1 even toward 127.0.0.2.
    if (!options.from.empty() && bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
        error = "cannot bind the source address " + options.from + ": " + std::strerror(errno);
        close(fd);
        return false;
    }

    const std::string target = options.host + ":" + std::to_string(options.port);
    int err = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
        const auto deadline = After(options.timeout);
        short ready = 0;
        while ((ready = WaitFor(fd, POLLOUT, deadline)) == 0 && SenderClock::now() < deadline &&
               !(options.stop != nullptr && *options.stop)) {
        }
        if (ready == 0) {
            error = "cannot connect to " + target + ": " +
                    (SenderClock::now() >= deadline ? "no answer within " + SecondsText(options.timeout) + " s"
                                                    : std::string("interrupted"));
            close(fd);
            return false;
        }
        socklen_t length = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length);
    }
    if (err != 0) {
        error = "cannot connect to " + target + ": " + std::strerror(err);
        if (err == ECONNREFUSED) {
            error += " (is the receiver running?)";
        }
        close(fd);
        return false;
    }
    link.fd = fd;
    return true;
}

std::string LocalAddress(const SenderLink& link)
{
    sockaddr_in local = {};
    socklen_t length = sizeof local;
    getsockname(link.fd, reinterpret_cast<sockaddr*>(&local), &length);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(local.sin_port));
}

bool Upgrade(SenderLink& link, std::string& error)
{
    unsigned char nonce[16];
    RandomBytes(nonce, sizeof nonce);
    const std::string key = WebSocketKey(nonce);
    const std::string request = HandshakeRequest(link.options.host, link.options.port, key);
    if (!WriteAll(link, request)) {
        error = "handshake failed: " + LinkProblem(link);
        return false;
    }

    const auto deadline = After(link.options.timeout);
    std::string received;
    size_t headerLength = std::string::npos;
    bool ended = false;
    while ((headerLength = ReplyHeaderLength(received)) == std::string::npos) {
        if (received.size() > 16384) {
            error = "handshake failed: the reply has no header end in its first 16 KB";
            return false;
        }
        if (ended) {
            std::string problem = CheckHandshakeReply(received, key, link.options.legacy);
            if (problem.empty()) {
                problem = "the reply ended before its header did";
            }
            error = "handshake failed: " + (received.empty() ? "the receiver closed the connection without a reply"
                                                             : problem);
            return false;
        }
        if (Stopped(link)) {
            error = "interrupted during the handshake";
            return false;
        }
        if (SenderClock::now() >= deadline) {
            error = "handshake failed: no reply to the upgrade request within " +
                    SecondsText(link.options.timeout) + " s";
            return false;
        }
        if (WaitFor(link.fd, POLLIN, deadline) == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = recv(link.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            ended = true;
        }
    }
    const std::string problem =
        CheckHandshakeReply(std::string_view(received).substr(0, headerLength), key, link.options.legacy);
    if (!problem.empty()) {
        error = "handshake failed: " + problem;
        return false;
    }
    link.upgraded = true;
    Feed(link, received.data() + headerLength, received.size() - headerLength);
    return true;
}

bool Pair(SenderLink& link, std::string_view code, std::string& error)
{
    const auto deadline = After(link.options.timeout);
    // Pongs owed for pings that came with the upgrade reply go first.
    if (FlushControl(link) && WriteFrame(link, MakeFrame(link, kOpText, PairRequest(code)))) {
        while (!link.paired && !Stopped(link) && SenderClock::now() < deadline && WaitAndPump(link, deadline) &&
               FlushControl(link)) {
        }
    }
    if (link.paired) {
        return true;
    }
    if (!LinkUp(link)) {
        error = "pairing failed: " + LinkProblem(link);
    } else if (Stopped(link)) {
        error = "interrupted while waiting for the paired reply";
    } else {
        error = "pairing failed: no paired reply within " + SecondsText(link.options.timeout) + " s";
    }
    return false;
}

std::string MaskedFrame(int opcode, std::string_view payload)
{
    unsigned char mask[4];
    RandomBytes(mask, sizeof mask);
    return ClientFrame(opcode, payload, mask);
}

std::string MakeFrame(const SenderLink& link, int opcode, std::string_view payload)
{
    return link.options.legacy ? ClientFrame(opcode, payload, nullptr) : MaskedFrame(opcode, payload);
}

bool WriteFrame(SenderLink& link, std::string_view frame, unsigned pieces)
{
    if (!LinkUp(link)) {
        return false;
    }
    pieces = std::max(1u, pieces);
    link.midFrame = true;
    for (unsigned piece = 0; piece < pieces; ++piece) {
        if (!WriteAll(link, Piece(frame, piece, pieces))) {
            return false;
        }
    }
    link.midFrame = false;
    return true;
}

bool Serve(SenderLink& link, SenderClock::time_point deadline)
{
    while (LinkUp(link) && !Stopped(link) && WaitAndPump(link, deadline) && FlushControl(link) &&
           SenderClock::now() < deadline) {
    }
    return LinkUp(link);
}

bool LinkUp(const SenderLink& link)
{
    return link.fd >= 0 && !link.closed && link.error.empty();
}

std::string LinkProblem(const SenderLink& link)
{
    return link.error.empty() ? link.closeNote : link.error;
}

void CloseLink(SenderLink& link)
{
    if (link.fd < 0) {
        return;
    }
    if (link.upgraded && !link.midFrame) {
        if (link.closed) {
            // Answer its close with its status, as RFC 6455 asks; best
            // effort, we are leaving anyway.
            const std::string frame = MakeFrame(link, kOpClose, link.closeCode);
            send(link.fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        } else if (link.error.empty()) {
            // Ours, then its answer or its end of the connection, briefly.
            if (WriteFrame(link, MakeFrame(link, kOpClose, std::string_view("\x03\xE8", 2)))) { // 1000: normal
                const auto deadline = SenderClock::now() + std::chrono::seconds(1);
                while (!link.closed && SenderClock::now() < deadline && WaitAndPump(link, deadline)) {
                }
            }
        }
    }
    close(link.fd);
    link.fd = -1;
}
