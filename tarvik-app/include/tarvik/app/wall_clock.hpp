#pragma once
// The wall-clock time stamp of every log line.
namespace tarvik::app {

// Seconds since the UNIX epoch (whole seconds plus nanoseconds ÷ 1e9); 0.0
// when the system clock reads a time before the epoch. Never fails.
double wall_s();

}  // namespace tarvik::app
