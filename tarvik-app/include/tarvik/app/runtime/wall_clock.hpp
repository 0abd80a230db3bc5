#pragma once
// The wall-clock time stamp of every log line, and elapsed times.
#include <chrono>

namespace tarvik::app::runtime {

// Seconds since the UNIX epoch (whole seconds plus nanoseconds ÷ 1e9); 0.0
// when the system clock reads a time before the epoch. Never fails.
double wall_s();

// Seconds elapsed on the steady clock since `start` (whole seconds plus
// nanoseconds ÷ 1e9).
double elapsed_s(std::chrono::steady_clock::time_point start);

}  // namespace tarvik::app::runtime
