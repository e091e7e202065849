// CPU: every thread's run and run-queue wait time from /proc/<pid>/task/*/schedstat
// (nanoseconds), sampled every few milliseconds, so we can say how busy the
// receiver's UI thread (paint) and receiver thread (decode) were, whether they
// ran at the same time, and how long they waited for a CPU; the machine's own
// busy time and load beside them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "live_clock.h"

struct TaskTimes {
    int tid;
    uint64_t runNs, waitNs;
};

// Every thread of process `pid` (none when it is 0 or gone).
std::vector<TaskTimes> ReadTasks(int pid);

struct ProcessTimes {
    uint64_t runNs = 0, waitNs = 0;
};

// All threads of process `pid` together.
ProcessTimes SumTasks(int pid);

// Busy CPU time of the whole machine, in ns, from /proc/stat: what is left of
// it after our own processes is other work competing for the two cores.
double MachineBusyNs();

// Resident memory of a process, in KB.
long ResidentKb(int pid);

struct CpuSample {
    Clock::time_point at;
    std::vector<TaskTimes> tasks;
    double machineNs;  // the whole machine's busy time so far
    long residentKb;   // the receiver's
};

constexpr int kSampleMs = 5;

// Samples the receiver's threads and the machine every kSampleMs on a
// thread of its own, until told to stop.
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

// What the samples of one run say about the receiver's threads.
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
ThreadFigures Analyse(const std::vector<CpuSample>& s, int pid);

// Spans in which a thread was runnable (on a CPU or waiting for one) for most
// of each sample interval: its bursts of work, whatever the load delayed.
struct Span {
    Clock::time_point start, end;
};

std::vector<Span> Bursts(const std::vector<CpuSample>& s, int tid);

// One shown frame's road, from the threads' bursts around it: sent, then the
// receiver thread's decode burst, the wait until the UI thread's paint burst
// that showed it, then the copy to the X screen and our poll.
struct Road {
    double toDecode, decode, toPaint, paint, toScreen;
};

bool FrameRoad(Clock::time_point sent, Clock::time_point seen, const std::vector<Span>& rx,
               const std::vector<Span>& ui, Road& road);

// This process's CPU time, finished threads included.
double OwnCpuNs();

// The 1-minute load average; -1 when it cannot be read.
double LoadAverage();
