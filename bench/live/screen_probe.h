// The X side: finding the receiver's window and polling its marker row, on a
// thread and an X connection of the probe's own, to note when each frame
// first shows on the screen.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "live_clock.h"
#include "marker.h"

// An X error handler that ignores errors: a window that went away mid-poll is
// a missed sample, not a crash.
int IgnoreXError(Display*, XErrorEvent*);

// The first viewable window named `title` under `parent`, depth first; 0 if none.
Window FindWindowNamed(Display* d, Window parent, const std::string& title);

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

    void Run();
};
