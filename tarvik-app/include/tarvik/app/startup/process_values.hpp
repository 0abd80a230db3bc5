#pragma once
// Values the whole process shares between the window's start-up, its window
// commands and the self-test's threads. Atomics: written on the main thread,
// read from others.
#include <atomic>
#include <cstdint>

namespace tarvik::app::startup {

// The exit status: every exit request that carries a code stores it (release
// order); the final exit reads it once (acquire). 0 at start.
inline std::atomic<std::int32_t> EXIT_CODE{0};

// Whole seconds since the UNIX epoch of the page's last log line; 0 until
// the first (the self-test gives it the start second).
inline std::atomic<std::uint64_t> LAST_PAGE_LINE{0};

// The main window's inner size minus its page's, logical pixels, as last
// measured by `page_size`; 0 × 0 until then.
struct PageFrame {
  std::atomic<double> width{0};
  std::atomic<double> height{0};
};
inline PageFrame PAGE_FRAME;

// The wall clock in whole seconds since the UNIX epoch, the fraction
// truncated; 0 before the epoch.
std::uint64_t whole_wall_seconds();

}  // namespace tarvik::app::startup
