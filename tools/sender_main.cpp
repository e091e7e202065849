// orvessa-sender: a WebSocket client that connects to a screen receiver,
// pairs with it and streams images (files, or a generated animation) to it,
// reporting throughput. The connection is sender_client.h's, the frames'
// bytes sender_protocol.h's and demo_frames.h's, the options
// sender_options.h's; this file owns the usage text, the frame rate and the
// reports.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "sender_options.h"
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
  --quality Q      demo JPEG quality, 1 to 100 (default 80; the browser
                   sender uses the same scale)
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

void Report(const std::string& line)
{
    std::fprintf(stderr, "orvessa-sender: %s\n", line.c_str());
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

int Run(const SenderCommandLine& o)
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
    SenderCommandLine options;
    std::string error;
    switch (ParseCommandLine(argc, argv, options, error)) {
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
