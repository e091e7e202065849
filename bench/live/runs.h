// Runs against the receiver: the frames of a run made up front, one
// connection streaming them at a set rate for a set time while the probe
// watches the screen and the sampler the CPU, and the figures of the run.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cpu_sampling.h"

// The JPEG of frame `seq`: the sender's demo animation with the marker on
// top. Empty if it cannot be encoded.
std::vector<unsigned char> EncodeJpeg(int width, int height, int quality, uint32_t seq);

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
    bool ReceiveCost(int width, int height, double fps, int count, double& threadMs, double& wineserverMs);

    // One run at `fps` for `seconds`; the first and last `edgeSeconds` of it
    // give the latency at the start and the end.
    RunResult Stream(int width, int height, double fps, double seconds, double edgeSeconds);
};
