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
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "demo_frames.h"
#include "display/frame_fit.h"
#include "receiver/base64.h"
#include "receiver/ws_frame.h"
#include "sender_protocol.h"


namespace {

using Clock = std::chrono::steady_clock;

constexpr char kWindowTitle[] = "Orvessa Receiver for Windows";
constexpr uint16_t kPort = 9595;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double Ms(Clock::time_point a, Clock::time_point b)
{
    return Seconds(a, b) * 1000.0;
}

// ---------------------------------------------------------------------------
// The marker: six blocks in a row near the frame's top-left corner, each one
// of the eight corners of the RGB cube, so JPEG and scaling can blur their
// edges but not their centres. Blocks 0-4 are the sequence number in base 8
// (low digit first); block 5 is a check digit, so the background (all dark),
// the pairing screen or a half-updated row does not pass for a frame.

constexpr int kDigits = 5;
constexpr int kBlocks = kDigits + 1;
constexpr uint32_t kSeqModulus = 1u << (3 * kDigits);

// A twentieth of the width, on the 16-pixel grid of 4:2:0 JPEG blocks so each
// marker block is coded flat; the same ~42 screen pixels at both sizes.
int BlockSide(int width)
{
    return std::max(16, width / 20 / 16 * 16);
}

int CheckDigit(const int digits[kDigits])
{
    int sum = 3;  // not 0: the all-dark background must fail the check
    for (int i = 0; i < kDigits; ++i) {
        sum += digits[i];
    }
    return sum & 7;
}

void DrawMarker(std::vector<unsigned char>& rgb, int width, uint64_t seq)
{
    const int side = BlockSide(width);
    int digits[kDigits];
    for (int i = 0; i < kDigits; ++i) {
        digits[i] = static_cast<int>((seq >> (3 * i)) & 7);
    }
    for (int b = 0; b < kBlocks; ++b) {
        const int code = b < kDigits ? digits[b] : CheckDigit(digits);
        const unsigned char r = (code & 1) ? 255 : 0, g = (code & 2) ? 255 : 0, bl = (code & 4) ? 255 : 0;
        for (int y = side; y < 2 * side; ++y) {
            unsigned char* p = &rgb[(static_cast<size_t>(y) * width + static_cast<size_t>(side * (1 + b))) * 3];
            for (int x = 0; x < side; ++x) {
                *p++ = r;
                *p++ = g;
                *p++ = bl;
            }
        }
    }
}

// Where the probe looks: three points across each block's middle, in window
// coordinates, for a frame of iw x ih fitted into a w x h client area as the
// receiver fits it.
struct ProbeLayout {
    int row = 0;
    int left = 0, width = 0;          // the span read from that row
    int points[kBlocks][3] = {};      // x of each sample, relative to left
};

ProbeLayout LayoutFor(int clientW, int clientH, int iw, int ih)
{
    const FitRect fit = ComputeAspectFit(clientW, clientH, static_cast<uint32_t>(iw), static_cast<uint32_t>(ih));
    const double sx = double(fit.width) / iw, sy = double(fit.height) / ih;
    const int side = BlockSide(iw);
    ProbeLayout l;
    l.row = fit.y + static_cast<int>(std::lround((side * 1.5) * sy));
    int xs[kBlocks][3];
    for (int b = 0; b < kBlocks; ++b) {
        const double centre = side * (1 + b) + side / 2.0;
        for (int k = 0; k < 3; ++k) {
            xs[b][k] = fit.x + static_cast<int>(std::lround((centre + (k - 1) * side / 4.0) * sx));
        }
    }
    l.left = xs[0][0];
    l.width = xs[kBlocks - 1][2] - l.left + 1;
    for (int b = 0; b < kBlocks; ++b) {
        for (int k = 0; k < 3; ++k) {
            l.points[b][k] = xs[b][k] - l.left;
        }
    }
    return l;
}

// A channel is clearly off (0), clearly on (1), or neither (-1).
int Level(unsigned v)
{
    return v < 90 ? 0 : v > 165 ? 1 : -1;
}

// The sequence number in a row of pixels, or -1 when it holds no valid marker.
long ReadMarker(XImage* image, const ProbeLayout& l)
{
    int digits[kBlocks];
    for (int b = 0; b < kBlocks; ++b) {
        int code = -1;
        for (int k = 0; k < 3; ++k) {
            const unsigned long px = XGetPixel(image, l.points[b][k], 0);
            const int r = Level((px >> 16) & 0xFF), g = Level((px >> 8) & 0xFF), bl = Level(px & 0xFF);
            if (r < 0 || g < 0 || bl < 0) {
                return -1;
            }
            const int c = r | (g << 1) | (bl << 2);
            if (k > 0 && c != code) {
                return -1;
            }
            code = c;
        }
        digits[b] = code;
    }
    if (CheckDigit(digits) != digits[kDigits]) {
        return -1;
    }
    long seq = 0;
    for (int i = kDigits - 1; i >= 0; --i) {
        seq = seq * 8 + digits[i];
    }
    return seq;
}

// ---------------------------------------------------------------------------
// Frames: the sender's demo animation with the marker on top, JPEG-encoded by
// libjpeg-turbo, wrapped as the frame message in one masked text frame.

std::vector<unsigned char> EncodeJpeg(int width, int height, int quality, uint32_t seq)
{
    DemoFrameEncoder encoder(width, height, quality);
    std::vector<unsigned char> jpeg;
    std::string error;
    if (!encoder.Encode(seq, jpeg, error, DrawMarker)) {
        jpeg.clear();
    }
    return jpeg;
}

// Each frame's bytes as written to the socket. Made before a run starts, on
// all cores, so no encoding competes with the receiver while it is measured.
std::vector<std::string> MakeFrames(int width, int height, int quality, uint32_t firstSeq, size_t count)
{
    std::vector<std::string> wire(count);
    std::atomic<size_t> next{0};
    auto work = [&] {
        std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
        for (size_t i = next++; i < count; i = next++) {
            const uint32_t seq = (firstSeq + static_cast<uint32_t>(i)) % kSeqModulus;
            const std::vector<unsigned char> jpeg = EncodeJpeg(width, height, quality, seq);
            unsigned char mask[4];  // a fresh key per frame, as RFC 6455 asks of clients
            for (auto& m : mask) {
                m = static_cast<unsigned char>(rng());
            }
            wire[i] = ClientFrame(kOpText, FrameMessage(Base64Encode(jpeg.data(), jpeg.size())), mask);
        }
    };
    const unsigned n = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < n; ++t) {
        threads.emplace_back(work);
    }
    for (auto& t : threads) {
        t.join();
    }
    return wire;
}

// ---------------------------------------------------------------------------
// The connection, as a standard client makes it.

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;  // an error, or SO_SNDTIMEO ran out: the receiver took nothing
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads what arrives within the deadline into `in`; false when the time ran
// out or the connection ended.
bool ReadSome(int fd, std::string& in, Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p = {fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        return false;
    }
    in.append(buffer, static_cast<size_t>(n));
    return true;
}

// Connects from 127.0.0.1 (a wired sender), upgrades and pairs. -1 on failure,
// with the reason printed.
int ConnectAndPair()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        std::perror("socket");
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Bounds every blocking write: a receiver that stops reading for this
    // long ends the run instead of hanging it.
    timeval sendLimit = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        std::perror("connect to 127.0.0.1:9595");
        close(fd);
        return -1;
    }

    unsigned char nonce[16];
    std::random_device rd;
    for (auto& b : nonce) {
        b = static_cast<unsigned char>(rd());
    }
    const std::string key = WebSocketKey(nonce);
    const std::string request = HandshakeRequest("127.0.0.1", kPort, key);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::string in;
    size_t header = std::string::npos;
    if (WriteAll(fd, request.data(), request.size())) {
        while ((header = ReplyHeaderLength(in)) == std::string::npos && ReadSome(fd, in, deadline)) {
        }
    }
    if (header == std::string::npos || !CheckHandshakeReply(in.substr(0, header), key, false).empty()) {
        std::printf("handshake failed\n");
        close(fd);
        return -1;
    }
    in.erase(0, header);

    unsigned char mask[4] = {0x5A, 0x13, 0xC7, 0x2E};
    const std::string pair = ClientFrame(kOpText, PairRequest("000000"), mask);
    WsReader reader;
    bool paired = false;
    if (WriteAll(fd, pair.data(), pair.size())) {
        do {
            size_t offset = 0;
            WsEvent ev;
            while (offset < in.size() && !paired) {
                offset += WsRead(reader, reinterpret_cast<const unsigned char*>(in.data()) + offset,
                                 in.size() - offset, ev);
                paired = ev.kind == WsEventKind::Message && IsPairedReply(ev.payload);
            }
            in.clear();
        } while (!paired && ReadSome(fd, in, deadline));
    }
    if (!paired) {
        std::printf("no paired reply\n");
        close(fd);
        return -1;
    }
    return fd;
}

// A close frame, then the receiver's answer or its end, briefly.
void CloseConnection(int fd)
{
    unsigned char mask[4] = {1, 2, 3, 4};
    const std::string bye = ClientFrame(kOpClose, std::string_view("\x03\xE8", 2), mask);
    if (WriteAll(fd, bye.data(), bye.size())) {
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        std::string in;
        while (ReadSome(fd, in, deadline) && in.size() < 1024) {
        }
    }
    close(fd);
}

// ---------------------------------------------------------------------------
// The X side: finding the window and polling its marker row.

int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;  // a window that went away mid-poll is a missed sample, not a crash
}

std::string WindowName(Display* d, Window w)
{
    static const Atom netWmName = XInternAtom(d, "_NET_WM_NAME", False);
    static const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(d, w, netWmName, 0, 256, False, utf8, &type, &format, &items, &after, &data) == Success &&
        data != nullptr && type == utf8 && format == 8) {
        name.assign(reinterpret_cast<char*>(data), items);
    }
    if (data != nullptr) {
        XFree(data);
    }
    if (name.empty()) {
        char* legacy = nullptr;
        if (XFetchName(d, w, &legacy) && legacy != nullptr) {
            name = legacy;
            XFree(legacy);
        }
    }
    return name;
}

Window FindWindowNamed(Display* d, Window parent, const std::string& title)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &n)) {
        return 0;
    }
    Window found = 0;
    for (unsigned i = 0; i < n && found == 0; ++i) {
        XWindowAttributes a;
        if (WindowName(d, children[i]) == title && XGetWindowAttributes(d, children[i], &a) &&
            a.map_state == IsViewable) {
            found = children[i];
        } else {
            found = FindWindowNamed(d, children[i], title);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

double ThreadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

struct Sighting {
    uint32_t seq;
    Clock::time_point at;
};

// Polls one row of the window at a fixed period and notes when each marker
// from this run first shows. Runs on its own thread with its own connection.
struct Probe {
    Window window = 0;
    ProbeLayout layout;
    int periodUs = 2000;
    uint32_t firstSeq = 0;
    std::atomic<long> lastSent{-1};   // the newest seq whose last byte is written
    std::atomic<bool> stop{false};
    std::atomic<long> newest{-1};     // the newest seq seen so far
    std::vector<Sighting> seen;       // read only after the thread has ended
    long polls = 0, failedPolls = 0, stale = 0;
    double pollMsTotal = 0;
    double cpuNs = 0;                 // this thread's CPU time while it ran

    void Run()
    {
        Display* d = XOpenDisplay(nullptr);
        if (d == nullptr) {
            return;
        }
        const double cpu0 = ThreadCpuNs();
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop.load()) {
            const auto before = Clock::now();
            XImage* image = XGetImage(d, window, layout.left, layout.row, static_cast<unsigned>(layout.width), 1,
                                      AllPlanes, ZPixmap);
            const auto after = Clock::now();
            ++polls;
            pollMsTotal += Ms(before, after);
            if (image == nullptr) {
                ++failedPolls;
            } else {
                const long seq = ReadMarker(image, layout);
                XDestroyImage(image);
                const long sent = lastSent.load();
                if (seq >= static_cast<long>(firstSeq) && seq <= sent) {
                    if (seq > newest.load()) {
                        seen.push_back({static_cast<uint32_t>(seq), after});
                        newest = seq;
                    } else if (seq < newest.load()) {
                        ++stale;  // an older frame came back: would be a fault
                    }
                }
            }
            next.tv_nsec += periodUs * 1000L;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > next.tv_sec + 1) {
                next = now;  // fell far behind (machine busy): don't burst
            }
        }
        cpuNs = ThreadCpuNs() - cpu0;
        XCloseDisplay(d);
    }
};

// ---------------------------------------------------------------------------
// CPU: every thread's run and run-queue wait time from /proc/<pid>/task/*/schedstat
// (nanoseconds), sampled every few milliseconds, so we can say how busy the
// receiver's UI thread (paint) and receiver thread (decode) were, whether they
// ran at the same time, and how long they waited for a CPU.

struct TaskTimes {
    int tid;
    uint64_t runNs, waitNs;
};

std::vector<TaskTimes> ReadTasks(int pid)
{
    std::vector<TaskTimes> out;
    if (pid <= 0) {
        return out;
    }
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return out;
    }
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') {
            continue;
        }
        const std::string path = dir + "/" + e->d_name + "/schedstat";
        FILE* f = std::fopen(path.c_str(), "r");
        if (f == nullptr) {
            continue;
        }
        unsigned long long run = 0, wait = 0;
        if (std::fscanf(f, "%llu %llu", &run, &wait) == 2) {
            out.push_back({std::atoi(e->d_name), run, wait});
        }
        std::fclose(f);
    }
    closedir(d);
    return out;
}

struct ProcessTimes {
    uint64_t runNs = 0, waitNs = 0;
};

ProcessTimes SumTasks(int pid)
{
    ProcessTimes t;
    for (const TaskTimes& x : ReadTasks(pid)) {
        t.runNs += x.runNs;
        t.waitNs += x.waitNs;
    }
    return t;
}

// Busy CPU time of the whole machine, in ns, from /proc/stat: what is left of
// it after our own processes is other work competing for the two cores.
double MachineBusyNs()
{
    unsigned long long v[8] = {};
    if (FILE* f = std::fopen("/proc/stat", "r")) {
        if (std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                        &v[6], &v[7]) != 8) {
            std::fill(v, v + 8, 0ULL);
        }
        std::fclose(f);
    }
    const double hz = double(sysconf(_SC_CLK_TCK));
    // user, nice, system, irq, softirq; not idle, iowait or steal
    return double(v[0] + v[1] + v[2] + v[5] + v[6]) / hz * 1e9;
}

// Resident memory of a process, in KB.
long ResidentKb(int pid)
{
    long pages = 0, resident = 0;
    const std::string path = "/proc/" + std::to_string(pid) + "/statm";
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct CpuSample {
    Clock::time_point at;
    std::vector<TaskTimes> tasks;
    double machineNs;  // the whole machine's busy time so far
    long residentKb;   // the receiver's
};

constexpr int kSampleMs = 5;

struct Sampler {
    int pid = 0;
    int periodMs = kSampleMs;
    std::atomic<bool> stop{false};
    std::vector<CpuSample> samples;

    void Run()
    {
        while (!stop.load()) {
            samples.push_back({Clock::now(), ReadTasks(pid), MachineBusyNs(), ResidentKb(pid)});
            std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
        }
        samples.push_back({Clock::now(), ReadTasks(pid), MachineBusyNs(), ResidentKb(pid)});
    }
};

struct ThreadFigures {
    double uiBusy = 0, uiWait = 0;      // % of the run
    double rxBusy = 0, rxWait = 0;
    double otherBusy = 0;               // all other threads of the receiver process
    double bothBusy = 0;                // % of the run both ran at once (per sample interval)
    int rxTid = 0;
    size_t threads = 0;
    bool known = false;
};

// The UI thread is the process's first thread (Wine runs WinMain there); the
// receiver thread is the busiest of the others.
ThreadFigures Analyse(const std::vector<CpuSample>& s, int pid)
{
    ThreadFigures f;
    if (s.size() < 2 || pid <= 0) {
        return f;
    }
    const double total = Seconds(s.front().at, s.back().at) * 1e9;
    std::map<int, TaskTimes> first, last;
    for (const auto& t : s.front().tasks) first[t.tid] = t;
    for (const auto& t : s.back().tasks) last[t.tid] = t;
    int rx = -1;
    uint64_t rxRun = 0, otherRun = 0;
    for (const auto& [tid, t] : last) {
        const uint64_t run = t.runNs - (first.count(tid) ? first[tid].runNs : 0);
        if (tid == pid) {
            continue;
        }
        otherRun += run;
        if (run > rxRun) {
            rxRun = run;
            rx = tid;
        }
    }
    if (!last.count(pid) || rx < 0) {
        return f;
    }
    auto delta = [&](int tid, bool wait) {
        const uint64_t a = first.count(tid) ? (wait ? first[tid].waitNs : first[tid].runNs) : 0;
        return double((wait ? last[tid].waitNs : last[tid].runNs) - a);
    };
    f.uiBusy = 100 * delta(pid, false) / total;
    f.uiWait = 100 * delta(pid, true) / total;
    f.rxBusy = 100 * delta(rx, false) / total;
    f.rxWait = 100 * delta(rx, true) / total;
    f.otherBusy = 100 * double(otherRun - rxRun) / total;

    // Per interval, both can have run at once for at most min(a, b), and at
    // least a + b - interval; the midpoint is the estimate.
    double both = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        auto find = [](const CpuSample& x, int tid) -> const TaskTimes* {
            for (const auto& t : x.tasks) {
                if (t.tid == tid) return &t;
            }
            return nullptr;
        };
        const TaskTimes *u0 = find(s[i - 1], pid), *u1 = find(s[i], pid);
        const TaskTimes *r0 = find(s[i - 1], rx), *r1 = find(s[i], rx);
        if (!u0 || !u1 || !r0 || !r1) continue;
        const double dt = Seconds(s[i - 1].at, s[i].at) * 1e9;
        const double a = std::min(dt, double(u1->runNs - u0->runNs));
        const double b = std::min(dt, double(r1->runNs - r0->runNs));
        both += (std::min(a, b) + std::max(0.0, a + b - dt)) / 2;
    }
    f.bothBusy = 100 * both / total;
    f.rxTid = rx;
    f.threads = last.size();
    f.known = true;
    return f;
}

// Spans in which a thread was runnable (on a CPU or waiting for one) for most
// of each sample interval: its bursts of work, whatever the load delayed.
struct Span {
    Clock::time_point start, end;
};

std::vector<Span> Bursts(const std::vector<CpuSample>& s, int tid)
{
    std::vector<Span> out;
    bool open = false;
    for (size_t i = 1; i < s.size(); ++i) {
        const TaskTimes *a = nullptr, *b = nullptr;
        for (const auto& t : s[i - 1].tasks) if (t.tid == tid) a = &t;
        for (const auto& t : s[i].tasks) if (t.tid == tid) b = &t;
        const double dt = Seconds(s[i - 1].at, s[i].at) * 1e9;
        const bool busy = a && b && dt > 0 && double(b->runNs - a->runNs + b->waitNs - a->waitNs) > 0.3 * dt;
        if (busy && open) {
            out.back().end = s[i].at;
        } else if (busy) {
            out.push_back({s[i - 1].at, s[i].at});
        }
        open = busy;
    }
    return out;
}

// One shown frame's road, from the threads' bursts around it: sent, then the
// receiver thread's decode burst, the wait until the UI thread's paint burst
// that showed it, then the copy to the X screen and our poll.
struct Road {
    double toDecode, decode, toPaint, paint, toScreen;
};

bool FrameRoad(Clock::time_point sent, Clock::time_point seen, const std::vector<Span>& rx,
               const std::vector<Span>& ui, Road& road)
{
    constexpr double kMinBurstMs = 10;  // shorter ones are receives, not a decode or a paint
    const Span* d = nullptr;
    for (const Span& x : rx) {
        if (x.end > sent && Ms(x.start, x.end) >= kMinBurstMs) {
            d = &x;
            break;
        }
    }
    const Span* p = nullptr;
    for (const Span& x : ui) {
        if (x.start < seen && Ms(x.start, x.end) >= kMinBurstMs) {
            p = &x;
        }
    }
    if (d == nullptr || p == nullptr) {
        return false;
    }
    const Clock::time_point ds = std::max(d->start, sent);
    const Clock::time_point pe = std::min(p->end, seen);
    // A paint that starts right after the hand-over shares a sample interval
    // with the decode's end: split that interval between them.
    Clock::time_point de = d->end, ps = p->start;
    if (ps < de && Ms(ps, de) <= 2.5 * kSampleMs) {
        de = ps = ps + (de - ps) / 2;
    }
    if (!(ds <= de && de <= ps && ps <= pe)) {
        return false;  // bursts run together (a saturated or loaded run): no clear road
    }
    road = {Ms(sent, ds), Ms(ds, de), Ms(de, ps), Ms(ps, pe), Ms(pe, seen)};
    return true;
}

// This process's CPU time, finished threads included.
double OwnCpuNs()
{
    rusage u = {};
    getrusage(RUSAGE_SELF, &u);
    return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec)) *
           1e3;
}

double LoadAverage()
{
    double one = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) {
            one = -1;
        }
        std::fclose(f);
    }
    return one;
}

// ---------------------------------------------------------------------------
// One run: a connection, frames at a set rate for a set time, the probe
// watching, and the figures.

struct Pids {
    int receiver = 0, xvfb = 0, wineserver = 0;
};

struct RunResult {
    bool ok = false;
    double offeredFps = 0, sentFps = 0, shownFps = 0;
    size_t sent = 0, shown = 0;
    double median = 0, p99 = 0, firstMedian = 0, lastMedian = 0, thirdFirst = 0, thirdLast = 0;
    double loadStart = 0, loadEnd = 0;
    ThreadFigures threads;
    double xvfbCpu = 0, wineserverCpu = 0, probeCpu = 0, receiverCpu = 0;
    double otherCpu = 0;  // the rest of the machine: other work, in % of one core
    double selfCpu = 0;   // this program: sender, probe and sampler
    double pollMs = 0;
    long stale = 0;
    size_t roads = 0;
    Road road{};     // medians of each leg over the frames whose road was clear
    std::vector<std::string> overTime;  // one line per 5 s of the run
};

double Quantile(std::vector<double> v, double q)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t rank = static_cast<size_t>(std::ceil(q * double(v.size())));
    return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

struct Bench {
    Window window = 0;
    int clientW = 0, clientH = 0;
    int probeUs = 2000;
    int quality = 80;
    uint32_t nextSeq = 1;
    bool timeline = false;
    Pids pids;

    // The receiver's CPU for messages of a frame's size that hold no frame
    // (the image key renamed, so they are received, unmasked and scanned, then
    // dropped): what a frame costs before its decode. Milliseconds a message
    // on the busiest receiver thread, and in the wineserver, which carries
    // Wine's socket calls.
    bool ReceiveCost(int width, int height, double fps, int count, double& threadMs, double& wineserverMs)
    {
        std::vector<std::string> wire;
        std::mt19937 rng(7);
        for (int i = 0; i < count; ++i) {
            const std::vector<unsigned char> jpeg = EncodeJpeg(width, height, quality, 0);
            unsigned char mask[4];
            for (auto& m : mask) {
                m = static_cast<unsigned char>(rng());
            }
            wire.push_back(ClientFrame(
                kOpText, "{\"type\":\"frame\",\"imagX\":\"" + Base64Encode(jpeg.data(), jpeg.size()) + "\"}", mask));
        }
        const int fd = ConnectAndPair();
        if (fd < 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::vector<TaskTimes> before = ReadTasks(pids.receiver);
        const ProcessTimes ws0 = SumTasks(pids.wineserver);
        auto due = Clock::now();
        const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
        bool ok = true;
        for (const std::string& f : wire) {
            std::this_thread::sleep_until(due);
            ok = ok && WriteAll(fd, f.data(), f.size());
            due += interval;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the last one be read
        const std::vector<TaskTimes> after = ReadTasks(pids.receiver);
        const ProcessTimes ws1 = SumTasks(pids.wineserver);
        CloseConnection(fd);
        uint64_t busiest = 0;
        for (const TaskTimes& a : after) {
            for (const TaskTimes& b : before) {
                if (a.tid == b.tid && a.tid != pids.receiver) {
                    busiest = std::max(busiest, a.runNs - b.runNs);
                }
            }
        }
        threadMs = double(busiest) / 1e6 / count;
        wineserverMs = double(ws1.runNs - ws0.runNs) / 1e6 / count;
        return ok && !before.empty();
    }

    RunResult Stream(int width, int height, double fps, double seconds, double edgeSeconds)
    {
        RunResult r;
        r.offeredFps = fps;
        const size_t count = static_cast<size_t>(std::ceil(fps * seconds)) + 2;
        const uint32_t firstSeq = nextSeq;
        if (firstSeq + count >= kSeqModulus) {
            std::printf("out of marker numbers\n");
            return r;
        }
        const std::vector<std::string> frames = MakeFrames(width, height, quality, firstSeq, count);
        nextSeq += static_cast<uint32_t>(count);

        const int fd = ConnectAndPair();
        if (fd < 0) {
            return r;
        }

        Probe probe;
        probe.window = window;
        probe.layout = LayoutFor(clientW, clientH, width, height);
        probe.periodUs = probeUs;
        probe.firstSeq = firstSeq;
        Sampler sampler;
        sampler.pid = pids.receiver;

        r.loadStart = LoadAverage();
        const ProcessTimes xvfb0 = SumTasks(pids.xvfb), ws0 = SumTasks(pids.wineserver),
                           rcv0 = SumTasks(pids.receiver);
        const double self0 = OwnCpuNs();
        const double machine0 = MachineBusyNs();
        std::thread probeThread([&] { probe.Run(); });
        std::thread samplerThread([&] { sampler.Run(); });

        // The sender: each frame at its time slot; after a hold-up (the
        // receiver not reading), carry on at the set rate, as a phone would,
        // rather than burst to catch up.
        std::vector<Clock::time_point> sentAt(count);
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
        auto due = start;
        size_t sent = 0;
        bool failed = false;
        while (sent < count && Clock::now() < end) {
            std::this_thread::sleep_until(due);
            const std::string& f = frames[sent];
            if (!WriteAll(fd, f.data(), f.size())) {
                std::printf("the receiver stopped taking data\n");
                failed = true;
                break;
            }
            sentAt[sent] = Clock::now();
            probe.lastSent.store(static_cast<long>(firstSeq + sent));
            ++sent;
            due += interval;
            if (due + interval < Clock::now()) {
                due = Clock::now();
            }
        }
        const auto sendEnd = Clock::now();

        // Let the last frame reach the screen (the newest is never skipped),
        // or give up after 3 s.
        const auto drainLimit = Clock::now() + std::chrono::seconds(3);
        const long lastSeq = static_cast<long>(firstSeq + sent) - 1;
        while (probe.newest.load() < lastSeq && Clock::now() < drainLimit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        probe.stop = true;
        probeThread.join();
        sampler.stop = true;
        samplerThread.join();
        const ProcessTimes xvfb1 = SumTasks(pids.xvfb), ws1 = SumTasks(pids.wineserver),
                           rcv1 = SumTasks(pids.receiver);
        const double self1 = OwnCpuNs();
        const double machine1 = MachineBusyNs();
        r.loadEnd = LoadAverage();
        CloseConnection(fd);
        if (failed || sent == 0) {
            return r;
        }

        const double span = Seconds(start, sendEnd);
        const double measured = Seconds(start, Clock::now());
        r.sent = sent;
        r.sentFps = sent / span;
        r.xvfbCpu = 100 * double(xvfb1.runNs - xvfb0.runNs) / (measured * 1e9);
        r.wineserverCpu = 100 * double(ws1.runNs - ws0.runNs) / (measured * 1e9);
        r.receiverCpu = 100 * double(rcv1.runNs - rcv0.runNs) / (measured * 1e9);
        const double ours = double(xvfb1.runNs - xvfb0.runNs) + double(ws1.runNs - ws0.runNs) +
                            double(rcv1.runNs - rcv0.runNs) + (self1 - self0);
        r.selfCpu = 100 * (self1 - self0) / (measured * 1e9);
        r.otherCpu = std::max(0.0, 100 * (machine1 - machine0 - ours) / (measured * 1e9));
        r.probeCpu = 100 * probe.cpuNs / (measured * 1e9);
        r.pollMs = probe.polls ? probe.pollMsTotal / probe.polls : 0;
        r.stale = probe.stale;
        r.threads = Analyse(sampler.samples, pids.receiver);

        // Latency of each shown frame; shown rate over the span in which
        // frames of this run were on screen.
        std::vector<double> all, firstEdge, lastEdge, firstThird, lastThird;
        for (const Sighting& s : probe.seen) {
            const size_t i = s.seq - firstSeq;
            const double ms = Ms(sentAt[i], s.at);
            const double t = Seconds(start, sentAt[i]);
            all.push_back(ms);
            if (t < edgeSeconds) firstEdge.push_back(ms);
            if (t >= span - edgeSeconds) lastEdge.push_back(ms);
            if (t < span / 3) firstThird.push_back(ms);
            if (t >= span * 2 / 3) lastThird.push_back(ms);
        }
        r.shown = probe.seen.size();
        if (r.shown >= 2) {
            r.shownFps = double(r.shown - 1) / Seconds(probe.seen.front().at, probe.seen.back().at);
        }
        r.median = Quantile(all, 0.5);
        r.p99 = Quantile(all, 0.99);
        r.firstMedian = Quantile(firstEdge, 0.5);
        r.lastMedian = Quantile(lastEdge, 0.5);
        r.thirdFirst = Quantile(firstThird, 0.5);
        r.thirdLast = Quantile(lastThird, 0.5);
        r.ok = r.shown > 0;

        if (r.threads.known) {
            const std::vector<Span> rx = Bursts(sampler.samples, r.threads.rxTid);
            const std::vector<Span> ui = Bursts(sampler.samples, pids.receiver);
            std::vector<double> legs[5];
            if (timeline) {
                // ms from the run's start: bursts of the receiver thread
                // (decode), of the UI thread (paint), and each shown frame.
                std::printf("timeline %dx%d at %.1f fps\n", width, height, fps);
                for (const Span& x : rx) std::printf("  decode-thread %9.1f %9.1f\n", Ms(start, x.start), Ms(start, x.end));
                for (const Span& x : ui) std::printf("  ui-thread     %9.1f %9.1f\n", Ms(start, x.start), Ms(start, x.end));
                for (const Sighting& s : probe.seen)
                    std::printf("  frame %-7u %9.1f %9.1f\n", s.seq, Ms(start, sentAt[s.seq - firstSeq]), Ms(start, s.at));
            }
            for (const Sighting& s : probe.seen) {
                Road road;
                if (FrameRoad(sentAt[s.seq - firstSeq], s.at, rx, ui, road)) {
                    legs[0].push_back(road.toDecode);
                    legs[1].push_back(road.decode);
                    legs[2].push_back(road.toPaint);
                    legs[3].push_back(road.paint);
                    legs[4].push_back(road.toScreen);
                }
            }
            // Per 5 s of sending: frames shown and their latency, each
            // thread's CPU, the whole machine's, and the receiver's memory.
            const double window = 5;
            for (double w0 = 0; w0 < span - 0.5; w0 += window) {
                const auto a = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(w0));
                const auto b = a + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(window));
                std::vector<double> lat;
                for (const Sighting& x : probe.seen) {
                    const Clock::time_point t = sentAt[x.seq - firstSeq];
                    if (t >= a && t < b) lat.push_back(Ms(t, x.at));
                }
                const CpuSample* s0 = nullptr;
                const CpuSample* s1 = nullptr;
                for (const CpuSample& c : sampler.samples) {
                    if (c.at >= a && s0 == nullptr) s0 = &c;
                    if (c.at < b) s1 = &c;
                }
                double ui = 0, rxCpu = 0, machine = 0;
                long rss = 0;
                if (s0 && s1 && s1->at > s0->at) {
                    const double dt = Seconds(s0->at, s1->at) * 1e9;
                    for (const auto& t1 : s1->tasks) {
                        for (const auto& t0 : s0->tasks) {
                            if (t0.tid != t1.tid) continue;
                            if (t1.tid == pids.receiver) ui = 100 * double(t1.runNs - t0.runNs) / dt;
                            if (t1.tid == r.threads.rxTid) rxCpu = 100 * double(t1.runNs - t0.runNs) / dt;
                        }
                    }
                    machine = 100 * (s1->machineNs - s0->machineNs) / dt;
                    rss = s1->residentKb;
                }
                char line[200];
                std::snprintf(line, sizeof line,
                              "%3.0f-%3.0f s: shown %3zu (%4.1f/s), latency median %6.1f p90 %6.1f ms; CPU UI %3.0f%%, "
                              "receiver thread %3.0f%%, machine %3.0f%% of 200%%; receiver RSS %ld MB",
                              w0, w0 + window, lat.size(), double(lat.size()) / std::min(window, span - w0),
                              Quantile(lat, 0.5),
                              Quantile(lat, 0.9), ui, rxCpu, machine, rss / 1024);
                r.overTime.push_back(line);
            }
            r.roads = legs[0].size();
            r.road = {Quantile(legs[0], 0.5), Quantile(legs[1], 0.5), Quantile(legs[2], 0.5),
                      Quantile(legs[3], 0.5), Quantile(legs[4], 0.5)};
        }
        return r;
    }
};

void PrintRun(const char* name, const RunResult& r, double limit)
{
    if (!r.ok) {
        std::printf("  %-10s no frame of this run was seen on screen\n", name);
        return;
    }
    std::printf("  %-10s %7.1f %7.1f %7.1f %6.0f%% %5.0f%% %8.1f %8.1f %7.1f %7.1f  %4.2f-%4.2f %5.0f%%\n", name,
                r.offeredFps, r.sentFps, r.shownFps, 100 * r.shownFps / limit,
                100.0 * double(r.sent - r.shown) / double(r.sent), r.median, r.p99, r.firstMedian, r.lastMedian,
                r.loadStart, r.loadEnd, r.otherCpu);
}

void PrintCpu(const char* name, const RunResult& r)
{
    if (!r.ok) {
        return;
    }
    std::printf("  %-10s receiver %3.0f%% (UI thread %3.0f%% +%2.0f%% waiting for a CPU, receiver thread %3.0f%% "
                "+%2.0f%%, others %2.0f%%; both running at once %3.0f%% of the time); Xvfb %2.0f%%, wineserver "
                "%2.0f%%, this program %2.0f%% (of it the probe %2.0f%%, %.2f ms a poll)\n",
                name, r.receiverCpu, r.threads.uiBusy, r.threads.uiWait, r.threads.rxBusy, r.threads.rxWait,
                r.threads.otherBusy, r.threads.bothBusy, r.xvfbCpu, r.wineserverCpu, r.selfCpu, r.probeCpu,
                r.pollMs);
    if (r.roads > 0) {
        std::printf("  %-10s a frame's road, from the threads' bursts (medians over the %zu of %zu shown frames "
                    "whose bursts stand apart; +-%d ms): sent -> decode starts %.0f, decode %.0f, -> paint starts "
                    "%.0f, paint with Wine's copy to X %.0f, -> seen %.0f ms\n",
                    "", r.roads, r.shown, kSampleMs, r.road.toDecode, r.road.decode, r.road.toPaint, r.road.paint,
                    r.road.toScreen);
    }
    if (r.stale > 0) {
        std::printf("  %-10s %ld polls saw an older frame come back\n", "", r.stale);
    }
}

// ---------------------------------------------------------------------------
// Options and the platform's figures.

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

struct SizeReport {
    int width = 0, height = 0;
    double decode = 0, paint = 0, limit = 0, rate = 0;
    RunResult half, normal, doubled;
    bool receiveKnown = false;
    double receiveMs = 0, receiveWineserverMs = 0;
};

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
        if (rep.receiveKnown) {
            std::printf("  receiving a message of this size without decoding it (image key renamed, 40 at 1/2x): "
                        "receiver thread %.1f ms, wineserver %.1f ms of CPU a message\n",
                        rep.receiveMs, rep.receiveWineserverMs);
        }
        PrintCpu("1/2x cpu", rep.half);
        PrintCpu("1x cpu", rep.normal);
        PrintCpu("2x cpu", rep.doubled);
        std::printf("  2x over time (by the frames' send time):\n");
        for (const std::string& line : rep.doubled.overTime) {
            std::printf("    %s\n", line.c_str());
        }
        reports.push_back(rep);
    }

    std::printf("\ntargets (measured, not asserted)\n");
    for (const SizeReport& r : reports) {
        std::printf("%dx%d:\n", r.width, r.height);
        if (r.decode > 0 && r.doubled.ok) {
            const double share = 100 * r.doubled.shownFps / r.limit;
            std::printf("  shown fps at 2x: %.1f = %.0f%% of 1/max(decode, paint) = %.1f   (target >= 90%%: %s)\n",
                        r.doubled.shownFps, share, r.limit, share >= 90 ? "met" : "missed");
            if (r.half.roads > 0) {
                // The same two costs as the receiver's own threads showed them
                // at half rate, minutes apart from paint_bench's.
                const double inSitu = 1000.0 / std::max(r.half.road.decode, r.half.road.paint);
                std::printf("    (the receiver's own decode %.0f ms and paint %.0f ms at half rate give 1/max = %.1f; "
                            "shown at 2x is %.0f%% of that)\n",
                            r.half.road.decode, r.half.road.paint, inSitu, 100 * r.doubled.shownFps / inSitu);
            }
        }
        if (r.decode > 0 && r.normal.ok) {
            const double budget = r.decode + r.paint + 10;
            std::printf("  median latency at 1x: %.1f ms vs decode + paint + 10 = %.1f ms   (%s by %.1f ms)\n",
                        r.normal.median, budget, r.normal.median <= budget ? "met" : "missed",
                        std::fabs(r.normal.median - budget));
            if (r.half.ok) {
                std::printf("    (at half that rate: %.1f ms, %s by %.1f ms)\n", r.half.median,
                            r.half.median <= budget ? "met" : "missed", std::fabs(r.half.median - budget));
            }
        }
        if (r.normal.ok && r.doubled.ok) {
            std::printf("  p99 latency at 2x: %.1f ms vs 3 x the 1x median = %.1f ms   (%s)\n", r.doubled.p99,
                        3 * r.normal.median, r.doubled.p99 <= 3 * r.normal.median ? "met" : "missed");
            std::printf("  2x latency, last 5 s vs first 5 s (medians): %.1f vs %.1f ms   (%s)\n",
                        r.doubled.lastMedian, r.doubled.firstMedian,
                        r.doubled.lastMedian <= r.doubled.firstMedian ? "met" : "missed");
        }
    }
    return 0;
}
