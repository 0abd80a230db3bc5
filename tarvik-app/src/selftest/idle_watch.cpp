/*
 * Ends a self-test run with exit code 1 when the page has logged nothing for too long. A detached
 * thread wakes at each step, compares the second of the last page line with the real-time clock,
 * and exits the process once the silence passes the bound. Failing to start the thread, or a fault
 * inside it, also ends the run, since nothing would then limit it.
 */
#include "tarvik/app/selftest/idle_watch.hpp"

#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tarvik/app/runtime/guard.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/app/startup/process_values.hpp"
#include "tarvik/app/startup/self_test_hooks.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app {

namespace selftest {

namespace text = core::text;

std::optional<std::uint64_t> silence_past_bound(std::uint64_t last_line_s, std::uint64_t now_s, std::uint64_t bound_s) {
  // A last line dated after now, as when the clock is set back, counts as no silence; the unsigned
  // subtraction would otherwise wrap to a huge value. With a bound of 900, a silence of 900 still
  // passes and 901 is returned.
  const std::uint64_t silence = last_line_s > now_s ? 0 : now_s - last_line_s;
  if (silence > bound_s) return silence;
  return std::nullopt;
}

void watch_autotest_idle_loop(const IdleWatch& watch) {
  for (;;) {
    std::this_thread::sleep_for(watch.step);
    // The line's second first: a line logged meanwhile can only shorten the
    // silence.
    const std::uint64_t last = watch.last_line();
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) continue;
    if (auto silence = silence_past_bound(last, static_cast<std::uint64_t>(now.tv_sec), watch.bound_s)) {
      runtime::log_line(text::format("[page {:.3}] autotest: FAILED — the page said nothing for {} s (a blocked page, or a wait "
                            "without a bound); the run is ended here, exit 1",
                            runtime::wall_s(), *silence));
      // From this side thread an ordinary exit would race the event loop's
      // teardown.
      ::_exit(1);
    }
  }
}

void start_idle_watch(IdleWatch watch) {
  auto refused = runtime::detail::start_detached("idle watch", [watch = std::move(watch)] {
    runtime::guard::run_guarded("idle watch", [&watch] { watch_autotest_idle_loop(watch); }, [](const std::string&) {
      runtime::log_line(text::format("[page {:.3}] autotest: FAILED — the idle watch panicked; the run has no bound, exit 1",
                            runtime::wall_s()));
      ::_exit(1);
    });
  });
  if (refused) {
    runtime::log_line(text::format("failed to spawn thread: {}", *refused));
    ::_exit(1);
  }
}

}  // namespace selftest

namespace startup {

void watch_autotest_idle() {
  selftest::start_idle_watch(selftest::IdleWatch{
      std::chrono::milliseconds(30000), 900, [] { return LAST_PAGE_LINE.load(std::memory_order_acquire); }});
}

}  // namespace startup

}  // namespace tarvik::app
