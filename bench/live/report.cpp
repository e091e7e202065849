// Printing the report.
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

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

}  // namespace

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

void PrintSizeDetails(const SizeReport& r)
{
    if (r.receiveKnown) {
        std::printf("  receiving a message of this size without decoding it (image key renamed, 40 at 1/2x): "
                    "receiver thread %.1f ms, wineserver %.1f ms of CPU a message\n",
                    r.receiveMs, r.receiveWineserverMs);
    }
    PrintCpu("1/2x cpu", r.half);
    PrintCpu("1x cpu", r.normal);
    PrintCpu("2x cpu", r.doubled);
    std::printf("  2x over time (by the frames' send time):\n");
    for (const std::string& line : r.doubled.overTime) {
        std::printf("    %s\n", line.c_str());
    }
}

void PrintTargets(const std::vector<SizeReport>& reports)
{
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
}
