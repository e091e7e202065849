// orvessa-sender: a WebSocket client that connects to a screen receiver,
// pairs with it and streams images (files, or a generated animation) to it,
// reporting throughput. The protocol pieces are in sender_protocol.h and
// demo_frames.h; this file owns the options, the socket and the timing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "demo_frames.h"
#include "receiver/base64.h"
#include "receiver/ws_frame.h"
#include "sender_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr char kUsage[] = R"(Usage: orvessa-sender [options] [IMAGE...]
Connects to a screen receiver as a phone would (WebSocket upgrade, pair
request) and streams frames to it as {"type":"frame","image":"<Base64>"}.

Connection:
  --host ADDR      receiver address (default 127.0.0.1)
  --port N         receiver port (default 9595)
  --from ADDR      bind this source address first; 127.0.0.2 looks like a
                   Wi-Fi sender to a receiver on this machine
  --code N         pairing code sent in the pair request (default 000000)
  --no-pair        send no pair request; stream right after the handshake
  --legacy         act like a minimal sender: unmasked frames, and no check
                   of the reply's headers beyond its 101 status
  --timeout S      limit for connecting, the upgrade reply, the paired reply
                   and a receiver that stops reading (default 5)

Frames:
  IMAGE...         JPEG, PNG, BMP or GIF files, sent in turn and looped
  --demo           a generated test animation (moving bands, a sweeping bar
                   and a large frame counter) instead of files
  --size WxH       demo frame size (default 1280x720)
  --quality Q      demo JPEG quality, 1 to 100 (default 80)
  --fps N          frames per second (default: as fast as the receiver takes them)
  --frames N       stop after N frames (default 0: no limit)
  --seconds S      stop after S seconds (default 0: no limit)
  --pieces N       write each frame in N separate writes (default 1)
  -h, --help       show this text

Progress goes to stderr about once a second, and a summary at the end.
Ctrl+C stops after the current frame. Exit status: 0 done, 1 failed
(connection, handshake, pairing, file, closed by the receiver), 2 bad usage.
)";

volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int)
{
    g_stop = 1;
}

struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = kDefaultReceiverPort;
    std::string from;
    std::string code = "000000";
    bool pair = true;
    bool legacy = false;
    double timeout = 5;
    bool demo = false;
    int width = 1280;
    int height = 720;
    int quality = 80;
    double fps = 0;
    uint64_t frames = 0;
    double seconds = 0;
    unsigned pieces = 1;
    std::vector<std::string> images;
};

void Report(const std::string& line)
{
    std::fprintf(stderr, "orvessa-sender: %s\n", line.c_str());
}

template <typename T>
bool ParseInteger(std::string_view text, T low, T high, T& out)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

bool ParseDecimal(std::string_view text, double low, double high, double& out)
{
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || errno != 0 || !(value >= low && value <= high)) {
        return false;
    }
    out = value;
    return true;
}

bool ParseSize(std::string_view text, int& width, int& height)
{
    const size_t x = text.find('x');
    return x != std::string_view::npos && ParseInteger(text.substr(0, x), 1, 16384, width) &&
           ParseInteger(text.substr(x + 1), 1, 16384, height);
}

enum class ParseOutcome { Run, Help, Bad };

ParseOutcome ParseOptions(int argc, char** argv, Options& o, std::string& error)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            o.images.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            return ParseOutcome::Help;
        }
        if (arg == "--demo") {
            o.demo = true;
            continue;
        }
        if (arg == "--legacy") {
            o.legacy = true;
            continue;
        }
        if (arg == "--no-pair") {
            o.pair = false;
            continue;
        }

        // Every other option takes a value, as "--opt VALUE" or "--opt=VALUE".
        std::string_view name = arg;
        std::string_view value;
        const size_t eq = arg.find('=');
        if (eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            error = std::string(arg) + " needs a value";
            return ParseOutcome::Bad;
        }

        bool ok = true;
        const char* wanted = "";
        if (name == "--host") {
            o.host = value;
            ok = !value.empty();
            wanted = "an address";
        } else if (name == "--from") {
            o.from = value;
            ok = !value.empty();
            wanted = "an address";
        } else if (name == "--port") {
            ok = ParseInteger<uint16_t>(value, 1, 65535, o.port);
            wanted = "a port from 1 to 65535";
        } else if (name == "--code") {
            // It goes into the JSON text as it is, so digits only.
            o.code = value;
            ok = !value.empty() && value.size() <= 32 && value.find_first_not_of("0123456789") == std::string_view::npos;
            wanted = "digits";
        } else if (name == "--timeout") {
            ok = ParseDecimal(value, 0.001, 86400, o.timeout);
            wanted = "a positive number of seconds";
        } else if (name == "--size") {
            ok = ParseSize(value, o.width, o.height);
            wanted = "WIDTHxHEIGHT, each from 1 to 16384";
        } else if (name == "--quality") {
            ok = ParseInteger(value, 1, 100, o.quality);
            wanted = "a number from 1 to 100";
        } else if (name == "--fps") {
            ok = ParseDecimal(value, 0.001, 1e6, o.fps);
            wanted = "a positive number";
        } else if (name == "--frames") {
            ok = ParseInteger<uint64_t>(value, 0, UINT64_MAX, o.frames);
            wanted = "a whole number, 0 for no limit";
        } else if (name == "--seconds") {
            ok = ParseDecimal(value, 0, 1e9, o.seconds);
            wanted = "a number of seconds, 0 for no limit";
        } else if (name == "--pieces") {
            ok = ParseInteger(value, 1u, 1000000u, o.pieces);
            wanted = "a number from 1 up";
        } else {
            error = "unknown option " + std::string(name);
            return ParseOutcome::Bad;
        }
        if (!ok) {
            error = std::string(name) + " needs " + wanted + ", not \"" + std::string(value) + "\"";
            return ParseOutcome::Bad;
        }
    }
    if (o.demo && !o.images.empty()) {
        error = "give either --demo or IMAGE files, not both";
        return ParseOutcome::Bad;
    }
    if (!o.demo && o.images.empty()) {
        error = "no IMAGE given (use --demo for a generated animation)";
        return ParseOutcome::Bad;
    }
    return ParseOutcome::Run;
}

// Reads a whole file; false with `error` set when it cannot.
bool ReadFile(const std::string& path, std::string& bytes, std::string& error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

// Reads each image whole and turns it into its frame message once, up front,
// so a bad file fails before anything is sent.
bool LoadImages(const std::vector<std::string>& paths, std::vector<std::string>& messages, std::string& error)
{
    for (const std::string& path : paths) {
        std::string bytes;
        if (!ReadFile(path, bytes, error)) {
            return false;
        }
        if (SniffImage(bytes) == ImageKind::Unknown) {
            error = path + " is not a JPEG, PNG, BMP or GIF image";
            return false;
        }
        messages.push_back(
            FrameMessage(Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())));
    }
    return true;
}

// RFC 6455 wants masking keys an attacker cannot predict.
void RandomBytes(unsigned char* out, size_t n)
{
    static std::random_device source;
    for (size_t i = 0; i < n; i += 4) {
        const unsigned word = source();
        for (size_t k = 0; k < 4 && i + k < n; ++k) {
            out[i + k] = static_cast<unsigned char>(word >> (8 * k));
        }
    }
}

std::string AddressText(const sockaddr_in& a)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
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

int MillisUntil(Clock::time_point when)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000 * 1000));
}

std::string SecondsText(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

// A non-blocking connected socket, or -1 with `error` set.
int Connect(const Options& o, std::string& error)
{
    sockaddr_in to = {};
    sockaddr_in from = {};
    if (!ResolveIpv4(o.host, o.port, to, error) || (!o.from.empty() && !ResolveIpv4(o.from, 0, from, error))) {
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return -1;
    }
    // Each write goes out at once: frames are big, and --pieces wants its
    // writes to leave as separate segments.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    if (!o.from.empty() && bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
        error = "cannot bind the source address " + o.from + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }

    const std::string target = o.host + ":" + std::to_string(o.port);
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    int err = rc == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(o.timeout));
        pollfd p = {fd, POLLOUT, 0};
        do {
            rc = poll(&p, 1, MillisUntil(deadline));
        } while (rc < 0 && errno == EINTR && !g_stop);
        if (rc <= 0) {
            error = "cannot connect to " + target + ": " +
                    (rc == 0 ? "no answer within " + SecondsText(o.timeout) + " s" : std::string("interrupted"));
            close(fd);
            return -1;
        }
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    if (err != 0) {
        error = "cannot connect to " + target + ": " + std::strerror(err);
        if (err == ECONNREFUSED) {
            error += " (is the receiver running?)";
        }
        close(fd);
        return -1;
    }
    return fd;
}

struct Link {
    int fd = -1;
    bool legacy = false;
    double stallSeconds = 5;
    WsReader reader;
    std::string controlOut; // pongs, held until the frame being written is complete
    bool paired = false;
    std::string pairedReply;
    bool closed = false;    // the receiver sent a close frame or the connection ended
    std::string closeNote;  // how it ended, for the user
    std::string closeCode;  // the 2-byte status of the receiver's close frame, if it gave one
    std::string error;      // a failure of ours (stalled write)
    uint64_t bytesSent = 0;
    bool upgraded = false;  // until then incoming bytes are the HTTP reply, not frames
};

std::string MakeFrame(const Link& link, int opcode, std::string_view payload)
{
    if (link.legacy) {
        return ClientFrame(opcode, payload, nullptr);
    }
    unsigned char mask[4];
    RandomBytes(mask, sizeof mask);
    return ClientFrame(opcode, payload, mask);
}

void MarkClosed(Link& link, std::string note)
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

// Acts on the receiver's frames in `data`. False once the link is closed.
bool Feed(Link& link, const char* data, size_t size)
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
    return !link.closed;
}

// Reads whatever has arrived, without blocking, and acts on it. False once
// the link is closed.
bool PumpIncoming(Link& link)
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

// Writes all of `data`. While the socket is full it keeps reading, so a
// receiver that talks back (ping, close) never deadlocks against us. False
// when the link closed or the receiver took nothing for the stall time-out.
bool WriteAll(Link& link, const char* data, size_t size)
{
    auto lastProgress = Clock::now();
    while (size > 0) {
        const ssize_t n = send(link.fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            link.bytesSent += static_cast<uint64_t>(n);
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p = {link.fd, static_cast<short>(link.upgraded ? POLLIN | POLLOUT : POLLOUT), 0};
            if (poll(&p, 1, 100) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) && !PumpIncoming(link)) {
                return false;
            }
            if (Seconds(Clock::now() - lastProgress).count() > link.stallSeconds) {
                link.error = "the receiver took no data for " + SecondsText(link.stallSeconds) + " s";
                return false;
            }
            continue;
        }
        // EPIPE, ECONNRESET: gone. Its close frame may still be waiting to be read.
        const int err = errno;
        PumpIncoming(link);
        MarkClosed(link, std::string("the connection failed: ") + std::strerror(err));
        return false;
    }
    return true;
}

// Waits until the socket is readable or `deadline`, then reads. False once closed.
bool WaitAndPump(Link& link, Clock::time_point deadline)
{
    pollfd p = {link.fd, POLLIN, 0};
    if (poll(&p, 1, MillisUntil(deadline)) > 0) {
        return PumpIncoming(link);
    }
    return !link.closed;
}

// Sends the upgrade request and checks the reply; frames that follow the
// reply's header in the same read are kept for the reader.
bool Handshake(Link& link, const Options& o, std::string& error)
{
    unsigned char nonce[16];
    RandomBytes(nonce, sizeof nonce);
    const std::string key = WebSocketKey(nonce);
    const std::string request = HandshakeRequest(o.host, o.port, key);
    if (!WriteAll(link, request.data(), request.size())) {
        error = "handshake failed: " + (link.error.empty() ? link.closeNote : link.error);
        return false;
    }

    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(o.timeout));
    std::string received;
    size_t headerLength = std::string::npos;
    bool ended = false;
    while ((headerLength = ReplyHeaderLength(received)) == std::string::npos) {
        if (received.size() > 16384) {
            error = "handshake failed: the reply has no header end in its first 16 KB";
            return false;
        }
        if (ended) {
            std::string problem = CheckHandshakeReply(received, key, o.legacy);
            if (problem.empty()) {
                problem = "the reply ended before its header did";
            }
            error = "handshake failed: " + (received.empty() ? "the receiver closed the connection without a reply"
                                                             : problem);
            return false;
        }
        if (g_stop) {
            error = "interrupted during the handshake";
            return false;
        }
        if (Clock::now() >= deadline) {
            error = "handshake failed: no reply to the upgrade request within " + SecondsText(o.timeout) + " s";
            return false;
        }
        pollfd p = {link.fd, POLLIN, 0};
        if (poll(&p, 1, MillisUntil(deadline)) <= 0) {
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
    const std::string problem = CheckHandshakeReply(std::string_view(received).substr(0, headerLength), key, o.legacy);
    if (!problem.empty()) {
        error = "handshake failed: " + problem;
        return false;
    }
    link.upgraded = true;
    Feed(link, received.data() + headerLength, received.size() - headerLength);
    return true;
}

bool Pair(Link& link, const Options& o, std::string& error)
{
    const std::string frame = MakeFrame(link, kOpText, PairRequest(o.code));
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(o.timeout));
    if (WriteAll(link, frame.data(), frame.size())) {
        while (!link.paired && !link.closed && !g_stop && Clock::now() < deadline) {
            WaitAndPump(link, deadline);
        }
    }
    if (link.paired) {
        return true;
    }
    if (!link.error.empty() || link.closed) {
        error = "pairing failed: " + (link.error.empty() ? link.closeNote : link.error);
    } else if (g_stop) {
        error = "interrupted while waiting for the paired reply";
    } else {
        error = "pairing failed: no paired reply within " + SecondsText(o.timeout) + " s";
    }
    return false;
}

std::string Megabytes(double bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MB", bytes / 1e6);
    return text;
}

struct Meter {
    Clock::time_point start;
    Clock::time_point lastReport;
    uint64_t framesAtLast = 0;
    uint64_t bytesAtLast = 0;
};

void ReportProgress(Meter& m, uint64_t frames, uint64_t bytes)
{
    const auto now = Clock::now();
    const double interval = Seconds(now - m.lastReport).count();
    if (interval < 1.0) {
        return;
    }
    if (interval > 0) {
        char line[160];
        std::snprintf(line, sizeof line, "%6.1f s: %llu frames, %.1f fps, %s/s", Seconds(now - m.start).count(),
                      static_cast<unsigned long long>(frames), (frames - m.framesAtLast) / interval,
                      Megabytes((bytes - m.bytesAtLast) / interval).c_str());
        Report(line);
    }
    m.lastReport = now;
    m.framesAtLast = frames;
    m.bytesAtLast = bytes;
}

// Sends the queued control frames (pongs). Only call between our frames:
// a control frame may not be put inside another frame's bytes.
bool FlushControl(Link& link)
{
    if (link.controlOut.empty()) {
        return true;
    }
    const std::string control = std::move(link.controlOut);
    link.controlOut.clear();
    return WriteAll(link, control.data(), control.size());
}

// The part of `frame` that write number `piece` of `pieces` carries.
std::string_view Piece(std::string_view frame, unsigned piece, unsigned pieces)
{
    const size_t begin = frame.size() * piece / pieces;
    const size_t end = frame.size() * (piece + 1) / pieces;
    return frame.substr(begin, end - begin);
}

// Ends the connection. With `goodbye`, the RFC 6455 way: our close frame,
// then the receiver's answer or its end of the connection, briefly. Without
// it (a write failed, maybe mid-frame) the socket is simply closed.
void CloseLink(Link& link, bool goodbye)
{
    if (goodbye && !link.closed) {
        const std::string frame = MakeFrame(link, kOpClose, std::string_view("\x03\xE8", 2)); // 1000: normal
        if (WriteAll(link, frame.data(), frame.size())) {
            const auto deadline = Clock::now() + std::chrono::seconds(1);
            while (!link.closed && Clock::now() < deadline) {
                WaitAndPump(link, deadline);
            }
        }
    }
    close(link.fd);
    link.fd = -1;
}

int Run(const Options& o)
{
    std::vector<std::string> messages;
    std::string error;
    if (!o.demo && !LoadImages(o.images, messages, error)) {
        Report("error: " + error);
        return 1;
    }
    DemoFrameEncoder encoder(o.demo ? o.width : 1, o.demo ? o.height : 1, o.quality);

    Link link;
    link.legacy = o.legacy;
    link.stallSeconds = o.timeout;
    link.fd = Connect(o, error);
    if (link.fd < 0) {
        Report("error: " + error);
        return 1;
    }
    sockaddr_in local = {};
    socklen_t localLength = sizeof local;
    getsockname(link.fd, reinterpret_cast<sockaddr*>(&local), &localLength);
    Report("connected to " + o.host + ":" + std::to_string(o.port) + " from " + AddressText(local));

    if (!Handshake(link, o, error)) {
        Report("error: " + error);
        close(link.fd);
        return 1;
    }
    Report(std::string("upgraded") + (o.legacy ? " (legacy: unmasked frames, accept value not checked)" : ""));
    if (o.pair) {
        if (!Pair(link, o, error)) {
            Report("error: " + error);
            close(link.fd);
            return 1;
        }
        Report("paired: " + link.pairedReply);
    }

    Meter meter;
    meter.start = meter.lastReport = Clock::now();
    const auto interval = o.fps > 0 ? std::chrono::duration_cast<Clock::duration>(Seconds(1.0 / o.fps))
                                    : Clock::duration::zero();
    const bool timeLimited = o.seconds > 0;
    const auto end = meter.start + std::chrono::duration_cast<Clock::duration>(Seconds(timeLimited ? o.seconds : 0));
    auto due = meter.start;
    const uint64_t bytesAtStart = link.bytesSent;
    uint64_t sent = 0;
    std::vector<unsigned char> jpeg;
    bool failed = false;
    bool midFrame = false;

    while (!g_stop && !link.closed) {
        if ((o.frames != 0 && sent >= o.frames) || (timeLimited && Clock::now() >= end)) {
            break;
        }
        if (o.fps > 0) {
            // Wait for the frame's time slot, answering the receiver meanwhile.
            const auto until = timeLimited ? std::min(due, end) : due;
            bool ok = true;
            while (ok && Clock::now() < until && !g_stop && WaitAndPump(link, until)) {
                ok = FlushControl(link);
                ReportProgress(meter, sent, link.bytesSent - bytesAtStart);
            }
            if (!ok) {
                failed = true;
                break;
            }
            if (link.closed || g_stop || (timeLimited && Clock::now() >= end)) {
                break;
            }
        }

        std::string demoMessage;
        if (o.demo) {
            if (!encoder.Encode(sent, jpeg, error)) {
                Report("error: " + error);
                failed = true;
                break;
            }
            demoMessage = FrameMessage(Base64Encode(jpeg.data(), jpeg.size()));
        }
        const std::string frame = MakeFrame(link, kOpText, o.demo ? demoMessage : messages[sent % messages.size()]);
        midFrame = true;
        bool written = true;
        for (unsigned piece = 0; piece < o.pieces && written; ++piece) {
            const std::string_view part = Piece(frame, piece, o.pieces);
            written = WriteAll(link, part.data(), part.size());
        }
        if (!written) {
            failed = true;
            break;
        }
        midFrame = false;
        ++sent;

        PumpIncoming(link);
        if (!FlushControl(link)) {
            failed = true;
            break;
        }
        ReportProgress(meter, sent, link.bytesSent - bytesAtStart);

        if (o.fps > 0) {
            // After a hold-up, carry on at the set rate instead of bursting to catch up.
            due += interval;
            if (due + interval < Clock::now()) {
                due = Clock::now();
            }
        }
    }

    const double elapsed = Seconds(Clock::now() - meter.start).count();
    const uint64_t bytes = link.bytesSent - bytesAtStart;
    const bool closedByReceiver = link.closed;
    if (closedByReceiver && !midFrame) {
        // Answer its close with its status, as RFC 6455 asks; best effort,
        // we are leaving anyway.
        const std::string frame = MakeFrame(link, kOpClose, link.closeCode);
        send(link.fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    CloseLink(link, !failed);

    char summary[200];
    std::snprintf(summary, sizeof summary, "sent %llu frames (%s) in %.1f s: %.1f fps, %s/s",
                  static_cast<unsigned long long>(sent), Megabytes(static_cast<double>(bytes)).c_str(), elapsed,
                  elapsed > 0 ? sent / elapsed : 0.0, Megabytes(elapsed > 0 ? bytes / elapsed : 0.0).c_str());
    Report(summary);

    if (closedByReceiver) {
        Report("error: connection closed by the receiver: " + link.closeNote);
        return 1;
    }
    if (failed) {
        if (!link.error.empty()) {
            Report("error: " + link.error);
        }
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
    case ParseOutcome::Help:
        std::fputs(kUsage, stdout);
        return 0;
    case ParseOutcome::Bad:
        Report(error + " (see --help)");
        return 2;
    case ParseOutcome::Run:
        break;
    }

    // The first Ctrl+C ends the stream cleanly; a second one kills.
    struct sigaction stop = {};
    stop.sa_handler = OnStopSignal;
    stop.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    return Run(options);
}
