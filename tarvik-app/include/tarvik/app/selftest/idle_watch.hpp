#pragma once
// The idle watch: under the self-test a page that has said nothing for too
// long (a blocked page, a wait without a bound) ends the run with exit
// status 1, so that no run hangs for ever.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tarvik::app::selftest {

// The page's silence in whole seconds when it is past `bound_s` (more than
// it: exactly the bound still passes); none otherwise. A last line later
// than `now` counts as no silence.
std::optional<std::uint64_t> silence_past_bound(std::uint64_t last_line_s, std::uint64_t now_s, std::uint64_t bound_s);

// The watch's pace and bound, and where it reads the second of the page's
// last log line (LAST_PAGE_LINE in the program).
struct IdleWatch {
  std::chrono::milliseconds step{30000};
  std::uint64_t bound_s = 900;
  std::function<std::uint64_t()> last_line;
};

// Every `step`: reads the last line's second, then the wall clock (a clock
// before the epoch is not judged); past the bound writes "[page {t}]
// autotest: FAILED — the page said nothing for {} s (a blocked page, or a
// wait without a bound); the run is ended here, exit 1" and ends the process
// with 1 at once. Never returns.
[[noreturn]] void watch_autotest_idle_loop(const IdleWatch& watch);

// Runs the loop on a new detached thread as the guarded worker "idle watch";
// a panic writes the guard's line, then "[page {t}] autotest: FAILED — the
// idle watch panicked; the run has no bound, exit 1", and ends the process
// with 1. A thread that cannot be started ends the process with 1.
void start_idle_watch(IdleWatch watch);

}  // namespace tarvik::app::selftest
