// The printed report: a row per run, each run's CPU and a frame's road,
// and at the end the figures set against their targets.
#pragma once

#include "runs.h"

// One size's platform figures, its followable rate and its three runs.
struct SizeReport {
    int width = 0, height = 0;
    double decode = 0, paint = 0, limit = 0, rate = 0;
    RunResult half, normal, doubled;
    bool receiveKnown = false;
    double receiveMs = 0, receiveWineserverMs = 0;
};

// A run's row of the table; `limit` is the platform's 1 / max(decode, paint).
void PrintRun(const char* name, const RunResult& r, double limit);

// After a size's runs: what receiving costs, each run's CPU, and the 2x run
// over time.
void PrintSizeDetails(const SizeReport& r);

// The figures of every size against their targets (measured, not asserted).
void PrintTargets(const std::vector<SizeReport>& reports);
