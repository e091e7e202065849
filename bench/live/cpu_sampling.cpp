// Reading /proc for the CPU figures, and what the samples of a run say.
#include "cpu_sampling.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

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

ProcessTimes SumTasks(int pid)
{
    ProcessTimes t;
    for (const TaskTimes& x : ReadTasks(pid)) {
        t.runNs += x.runNs;
        t.waitNs += x.waitNs;
    }
    return t;
}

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
