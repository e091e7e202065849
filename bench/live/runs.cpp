// One run and its figures; the frames it sends go through the sender's own
// client (tools/sender_client.h), as orvessa-sender's do.
#include "runs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "demo_frames.h"
#include "marker.h"
#include "receiver/base64.h"
#include "screen_probe.h"
#include "sender_client.h"

namespace {

// Each frame's bytes as written to the socket. Made before a run starts, on
// all cores, so no encoding competes with the receiver while it is measured.
std::vector<std::string> MakeFrames(int width, int height, int quality, uint32_t firstSeq, size_t count)
{
    std::vector<std::string> wire(count);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < count; i = next++) {
            const uint32_t seq = (firstSeq + static_cast<uint32_t>(i)) % kSeqModulus;
            const std::vector<unsigned char> jpeg = EncodeJpeg(width, height, quality, seq);
            wire[i] = MaskedFrame(kOpText, FrameMessage(Base64Encode(jpeg.data(), jpeg.size())));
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

// Connects from 127.0.0.1 (a wired sender), upgrades and pairs, as a standard
// client does. False, with the reason printed, on failure.
bool ConnectAndPair(SenderLink& link)
{
    SenderOptions options;  // 127.0.0.1:9595, masked frames, the accept value checked
    // A receiver that takes none of a frame for this long ends the run
    // instead of hanging it.
    options.stallTimeout = 10;
    std::string error;
    if (!ConnectLink(link, options, error) || !Upgrade(link, error) || !Pair(link, "000000", error)) {
        std::printf("%s\n", error.c_str());
        CloseLink(link);
        return false;
    }
    return true;
}

double Quantile(std::vector<double> v, double q)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t rank = static_cast<size_t>(std::ceil(q * double(v.size())));
    return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

}  // namespace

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

bool Bench::ReceiveCost(int width, int height, double fps, int count, double& threadMs, double& wineserverMs)
{
    std::vector<std::string> wire;
    for (int i = 0; i < count; ++i) {
        const std::vector<unsigned char> jpeg = EncodeJpeg(width, height, quality, 0);
        wire.push_back(MaskedFrame(
            kOpText, "{\"type\":\"frame\",\"imagX\":\"" + Base64Encode(jpeg.data(), jpeg.size()) + "\"}"));
    }
    SenderLink link;
    if (!ConnectAndPair(link)) {
        return false;
    }
    Serve(link, Clock::now() + std::chrono::milliseconds(200));
    const std::vector<TaskTimes> before = ReadTasks(pids.receiver);
    const ProcessTimes ws0 = SumTasks(pids.wineserver);
    auto due = Clock::now();
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    bool ok = true;
    for (const std::string& f : wire) {
        ok = ok && Serve(link, due) && WriteFrame(link, f);
        due += interval;
    }
    Serve(link, Clock::now() + std::chrono::milliseconds(300));  // let the last one be read
    const std::vector<TaskTimes> after = ReadTasks(pids.receiver);
    const ProcessTimes ws1 = SumTasks(pids.wineserver);
    CloseLink(link);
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

RunResult Bench::Stream(int width, int height, double fps, double seconds, double edgeSeconds)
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

    SenderLink link;
    if (!ConnectAndPair(link)) {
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
        // Until the frame's slot, answer what the receiver sends (a ping, its close).
        if (!Serve(link, due) || !WriteFrame(link, frames[sent])) {
            std::printf("the run stopped: %s\n", LinkProblem(link).c_str());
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
    CloseLink(link);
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
