// The one clock of live_bench's figures, and spans of it in seconds and ms.
#pragma once

#include <chrono>

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

inline double Ms(Clock::time_point a, Clock::time_point b)
{
    return Seconds(a, b) * 1000.0;
}
