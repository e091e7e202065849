// orvessa-sender: a WebSocket client that connects to a screen receiver,
// pairs with it and streams images (files, or a generated animation) to it,
// reporting throughput. The connection is sender_client.h's, the frames'
// bytes sender_protocol.h's and demo_frames.h's; this file owns the options,
// the frame rate and the reports.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "demo_frames.h"
#include "receiver/base64.h"
#include "sender_client.h"
#include "sender_protocol.h"

namespace {

using Clock = SenderClock;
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

int Run(const Options& o)
{
    std::vector<std::string> messages;
    std::string error;
    if (!o.demo && !LoadImages(o.images, messages, error)) {
        Report("error: " + error);
        return 1;
    }
    DemoFrameEncoder encoder(o.demo ? o.width : 1, o.demo ? o.height : 1, o.quality);

    SenderOptions client;
    client.host = o.host;
    client.port = o.port;
    client.from = o.from;
    client.legacy = o.legacy;
    client.timeout = o.timeout;
    client.stallTimeout = o.timeout;
    client.stop = &g_stop;
    SenderLink link;
    if (!ConnectLink(link, client, error)) {
        Report("error: " + error);
        return 1;
    }
    Report("connected to " + o.host + ":" + std::to_string(o.port) + " from " + LocalAddress(link));

    if (!Upgrade(link, error)) {
        Report("error: " + error);
        CloseLink(link);
        return 1;
    }
    Report(std::string("upgraded") + (o.legacy ? " (legacy: unmasked frames, accept value not checked)" : ""));
    if (o.pair) {
        if (!Pair(link, o.code, error)) {
            Report("error: " + error);
            CloseLink(link);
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
    bool encodeFailed = false;

    while (!g_stop && LinkUp(link)) {
        if ((o.frames != 0 && sent >= o.frames) || (timeLimited && Clock::now() >= end)) {
            break;
        }
        if (o.fps > 0) {
            // Wait for the frame's time slot, answering the receiver and
            // reporting progress meanwhile.
            const auto until = timeLimited ? std::min(due, end) : due;
            while (Clock::now() < until && !g_stop &&
                   Serve(link, std::min(until, meter.lastReport + std::chrono::seconds(1)))) {
                ReportProgress(meter, sent, link.bytesSent - bytesAtStart);
            }
            if (!LinkUp(link) || g_stop || (timeLimited && Clock::now() >= end)) {
                break;
            }
        }

        std::string demoMessage;
        if (o.demo) {
            if (!encoder.Encode(sent, jpeg, error)) {
                Report("error: " + error);
                encodeFailed = true;
                break;
            }
            demoMessage = FrameMessage(Base64Encode(jpeg.data(), jpeg.size()));
        }
        const std::string frame = MakeFrame(link, kOpText, o.demo ? demoMessage : messages[sent % messages.size()]);
        if (!WriteFrame(link, frame, o.pieces)) {
            break;
        }
        ++sent;
        Serve(link, Clock::now()); // what the receiver sent meanwhile; pongs go out between frames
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
    const std::string problem = LinkProblem(link);
    CloseLink(link);

    char summary[200];
    std::snprintf(summary, sizeof summary, "sent %llu frames (%s) in %.1f s: %.1f fps, %s/s",
                  static_cast<unsigned long long>(sent), Megabytes(static_cast<double>(bytes)).c_str(), elapsed,
                  elapsed > 0 ? sent / elapsed : 0.0, Megabytes(elapsed > 0 ? bytes / elapsed : 0.0).c_str());
    Report(summary);

    if (closedByReceiver) {
        Report("error: connection closed by the receiver: " + problem);
        return 1;
    }
    if (!problem.empty()) {
        Report("error: " + problem);
        return 1;
    }
    return encodeFailed ? 1 : 0;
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
