// End-to-end figures of the running receiver under Wine and Xvfb: streams JPEG
// frames to it as a standard client (masked frames, checked handshake, pair
// request) and watches its window on the X screen, where each frame's marker
// (a row of coloured blocks coding its sequence number) tells when that frame
// was shown. Prints displayed frames per second and send-to-screen latency
// beside the platform's own decode and paint times, which paint_bench
// measured on the same JPEG in the same run; asserts nothing.
//
// bench/run-live-bench.sh starts Xvfb, the wineserver and the receiver, runs
// paint_bench and then this program, and stops everything. By hand:
//   live_bench --write-samples DIR      the JPEGs paint_bench should time
//   live_bench --platform "platform 1920x1080 decode_ms=.. paint_ms=.." ...
//              [--sizes 1280x720,1920x1080] [--seconds 30] [--trial-seconds 6]
//              [--fps N]          skip the search for a followable rate
//              [--quality 80] [--probe-ms 2]
//              [--receiver-pid PID] [--xvfb-pid PID] [--wineserver-pid PID]
//              [--timeline]       also print each run's thread bursts and frames
// For each size: the platform's limit 1 / max(decode, paint); the highest
// rate from 80% of it down that the receiver follows (short trials); then
// runs at half that rate, at it, and at twice it.
//
// This file holds the options and the order of the runs. The parts: marker.h
// (the frame marker), screen_probe.h (watching the window), cpu_sampling.h,
// runs.h (one run, its frames sent through the sender's client), report.h.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "report.h"
#include "runs.h"
#include "screen_probe.h"

namespace {

constexpr char kWindowTitle[] = "Orvessa Receiver for Windows";

// The platform's figures for one size, as paint_bench measured them.
struct Platform {
    int width = 0, height = 0;
    std::map<std::string, double> v;
    double Get(const char* key) const
    {
        const auto it = v.find(key);
        return it == v.end() ? 0 : it->second;
    }
};

// "platform 1920x1080 decode_ms=48.1 paint_ms=52.3 ...", as paint_bench prints it.
bool ParsePlatform(const std::string& line, Platform& p)
{
    size_t pos = line.find("platform ");
    if (pos == std::string::npos || std::sscanf(line.c_str() + pos + 9, "%dx%d", &p.width, &p.height) != 2) {
        return false;
    }
    size_t at = line.find(' ', pos + 9);
    while (at != std::string::npos) {
        const size_t next = line.find(' ', at + 1);
        const std::string item = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            p.v[item.substr(0, eq)] = std::atof(item.c_str() + eq + 1);
        }
        at = next;
    }
    return p.Get("decode_ms") > 0 && p.Get("paint_ms") > 0;
}

bool ParseSize(const std::string& s, int& w, int& h)
{
    return std::sscanf(s.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 8192 && h <= 8192;
}

int WriteSamples(const std::string& dir, const std::vector<std::pair<int, int>>& sizes, int quality)
{
    for (const auto& [w, h] : sizes) {
        const std::vector<unsigned char> jpeg = EncodeJpeg(w, h, quality, 1);
        const std::string path = dir + "/live-" + std::to_string(w) + "x" + std::to_string(h) + ".jpg";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(jpeg.data(), 1, jpeg.size(), f) != jpeg.size()) {
            std::printf("cannot write %s\n", path.c_str());
            if (f) std::fclose(f);
            return 1;
        }
        std::fclose(f);
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<int, int>> sizes = {{1280, 720}, {1920, 1080}};
    std::vector<Platform> platforms;
    std::string samplesDir;
    double seconds = 30, trialSeconds = 6, edgeSeconds = 5, fixedFps = 0;
    Bench bench;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--timeline") {
            bench.timeline = true;
            continue;
        }
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (v == nullptr) {
            std::printf("%s needs a value\n", a.c_str());
            return 2;
        }
        ++i;
        if (a == "--write-samples") {
            samplesDir = v;
        } else if (a == "--platform") {
            Platform p;
            if (!ParsePlatform(v, p)) {
                std::printf("cannot read platform figures from \"%s\"\n", v);
                return 2;
            }
            platforms.push_back(p);
        } else if (a == "--sizes") {
            sizes.clear();
            std::string list = v;
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                int w = 0, h = 0;
                if (!ParseSize(list.substr(at, comma - at), w, h)) {
                    std::printf("bad size list \"%s\"\n", v);
                    return 2;
                }
                sizes.push_back({w, h});
                at = comma + 1;
            }
        } else if (a == "--seconds") {
            seconds = std::clamp(std::atof(v), 1.0, 600.0);
        } else if (a == "--trial-seconds") {
            trialSeconds = std::clamp(std::atof(v), 1.0, 60.0);
        } else if (a == "--fps") {
            fixedFps = std::clamp(std::atof(v), 0.0, 240.0);
        } else if (a == "--quality") {
            bench.quality = std::clamp(std::atoi(v), 1, 100);
        } else if (a == "--probe-ms") {
            bench.probeUs = static_cast<int>(std::clamp(std::atof(v), 0.2, 50.0) * 1000);
        } else if (a == "--receiver-pid") {
            bench.pids.receiver = std::atoi(v);
        } else if (a == "--xvfb-pid") {
            bench.pids.xvfb = std::atoi(v);
        } else if (a == "--wineserver-pid") {
            bench.pids.wineserver = std::atoi(v);
        } else {
            std::printf("unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (!samplesDir.empty()) {
        return WriteSamples(samplesDir, sizes, bench.quality);
    }

    XInitThreads();
    XSetErrorHandler(IgnoreXError);
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::printf("cannot open the X display (DISPLAY=%s)\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 1;
    }
    const auto findLimit = Clock::now() + std::chrono::seconds(30);
    while ((bench.window = FindWindowNamed(d, DefaultRootWindow(d), kWindowTitle)) == 0 && Clock::now() < findLimit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    XWindowAttributes attributes;
    if (bench.window == 0 || !XGetWindowAttributes(d, bench.window, &attributes)) {
        std::printf("no window named \"%s\" within 30 s\n", kWindowTitle);
        return 1;
    }
    bench.clientW = attributes.width;
    bench.clientH = attributes.height;
    XCloseDisplay(d);

    std::printf("live_bench: window 0x%lx \"%s\", client %dx%d; probe polls a row every %.1f ms; "
                "latency = marker first seen on the X screen - last byte of the frame written\n",
                bench.window, kWindowTitle, bench.clientW, bench.clientH, bench.probeUs / 1000.0);
    std::printf("machine: %u CPUs; with each figure: the 1-minute load average at its start and end (our own "
                "processes included), and \"other\": CPU used by everything but the receiver, Xvfb, the "
                "wineserver and this program, in %% of one core\n",
                std::thread::hardware_concurrency());

    // Warm-up: the first frame switches the window from the pairing screen
    // and GDI+ loads its decoder; none of that belongs in the figures.
    {
        const RunResult warm = bench.Stream(sizes.front().first, sizes.front().second, 4, 3, 1);
        std::printf("warm-up: %zu of %zu frames shown\n", warm.shown, warm.sent);
    }

    std::vector<SizeReport> reports;
    for (const auto& [w, h] : sizes) {
        SizeReport rep;
        rep.width = w;
        rep.height = h;
        const Platform* p = nullptr;
        for (const Platform& x : platforms) {
            if (x.width == w && x.height == h) p = &x;
        }
        std::printf("\n%dx%d\n", w, h);
        if (p != nullptr) {
            rep.decode = p->Get("decode_ms");
            rep.paint = p->Get("paint_ms");
            rep.limit = 1000.0 / std::max(rep.decode, rep.paint);
            std::printf("  platform (paint_bench, same JPEG, %.0f KB): decode %.1f ms, paint %.1f ms alone -> "
                        "1/max = %.1f fps; at once on two threads: decode %.1f ms, paint %.1f ms (%.1f decodes/s)\n",
                        p->Get("jpeg_bytes") / 1024, rep.decode, rep.paint, rep.limit,
                        p->Get("overlapped_decode_ms"), p->Get("overlapped_paint_ms"),
                        p->Get("overlapped_decode_fps"));
        } else if (fixedFps <= 0) {
            std::printf("  no platform figures for this size (pass --platform or --fps); skipped\n");
            continue;
        } else {
            rep.limit = fixedFps / 0.8;
        }

        // The followable rate: from 80% of the platform's limit down, the
        // first at which nearly every frame is shown and latency does not grow.
        double rate = fixedFps > 0 ? fixedFps : 0.8 * rep.limit;
        if (fixedFps <= 0) {
            for (int trial = 0; trial < 5; ++trial) {
                const RunResult t = bench.Stream(w, h, rate, trialSeconds, 1);
                const double shownShare = t.sent ? double(t.shown) / double(t.sent) : 0;
                const bool follows = t.ok && shownShare >= 0.95 && t.thirdLast <= 1.25 * t.thirdFirst + 5;
                std::printf("  trial %5.1f fps for %.0f s: sent %.1f/s, shown %.0f%%, median latency %.0f ms "
                            "(first third %.0f, last third %.0f)  [load %.2f, other work %.0f%%] -> %s\n",
                            rate, trialSeconds, t.sentFps, 100 * shownShare, t.median, t.thirdFirst, t.thirdLast,
                            t.loadEnd, t.otherCpu, follows ? "follows" : "falls behind");
                if (follows) {
                    break;
                }
                rate *= 0.85;
            }
        }
        rep.rate = rate;
        std::printf("  followable rate: %.1f fps (%.0f%% of the platform limit)\n", rate, 100 * rate / rep.limit);
        std::printf("  %-10s %7s %7s %7s %7s %6s %8s %8s %7s %7s  %-9s %6s\n", "run", "offered", "sent/s", "shown/s",
                    "/limit", "skip", "lat-med", "lat-p99", "first5", "last5", "load", "other");
        // Half the rate, for half the time: the latency of a frame that
        // finds both threads idle, which the 1x run can't show once paint
        // keeps its thread busy most of the time.
        rep.half = bench.Stream(w, h, rate / 2, std::max(5.0, seconds / 2), edgeSeconds);
        PrintRun("1/2x", rep.half, rep.limit);
        if (bench.ReceiveCost(w, h, rate / 2, 40, rep.receiveMs, rep.receiveWineserverMs)) {
            rep.receiveKnown = true;
        }
        rep.normal = bench.Stream(w, h, rate, seconds, edgeSeconds);
        PrintRun("1x", rep.normal, rep.limit);
        rep.doubled = bench.Stream(w, h, 2 * rate, seconds, edgeSeconds);
        PrintRun("2x", rep.doubled, rep.limit);
        PrintSizeDetails(rep);
        reports.push_back(rep);
    }

    PrintTargets(reports);
    return 0;
}
