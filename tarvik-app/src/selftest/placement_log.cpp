/*
 * Moves the main window onto the primary monitor in a self-test run and logs where windows really
 * ended up. A move is only a request to the window system, so log_screen polls the outer position
 * until it matches or two seconds pass, then writes one line with the outcome. The waiting is done
 * on guarded threads of its own, which keeps the callers from blocking. Small windows are not
 * moved here, only read back and logged through the same function.
 */
#include "tarvik/app/selftest/placement_log.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "tarvik/app/runtime/guard.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/self_test_env.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/app/startup/self_test_hooks.hpp"
#include "tarvik/app/startup/small_windows.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app {

namespace selftest {

namespace text = core::text;
using namespace std::chrono_literals;

namespace {

constexpr auto read_every = 25ms;
constexpr auto read_for = 2s;

// Guards placement_seam, which is set by one thread and read by the placement thread.
std::mutex seam_mutex;
std::function<void(const shell::Window&)> placement_seam;

std::string monitor_name(const shell::Monitor& monitor) { return monitor.name.empty() ? "unnamed" : monitor.name; }

// The failure text of steps that went wrong, or none when the window was
// moved and its line is written.
std::optional<std::string> place_and_log(const shell::App& app, const std::string& words,
                                         std::optional<shell::PhysicalSize> resized_to) {
  auto main = app.window("main");
  if (!main) return "no main window";
  auto monitor = app.primary_monitor();
  if (!monitor) return monitor.error();
  // Two different failures: the query itself can fail, handled above, or succeed and find no
  // primary monitor.
  if (!*monitor) return "no primary monitor";
  if (resized_to) {
    // The resize is carried out by the event loop after the command
    // returned: the size to place is the new one.
    const auto until = std::chrono::steady_clock::now() + read_for;
    for (;;) {
      auto inner = main->inner_size();
      if (inner && inner->width == resized_to->width && inner->height == resized_to->height) break;
      // Running out of time is not a failure: placement goes on with whatever size the window has
      // by then.
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(read_every);
    }
  }
  // The wait above compares the inner size, but the fit uses the outer one, since the frame must
  // also lie inside the work area.
  auto size = main->outer_size();
  if (!size) return size.error();
  const startup::WorkAreaFit fit =
      startup::inside_work_area(size->width, size->height, **monitor, (*monitor)->work_area_position);
  if (auto moved = main->set_position(fit.position); !moved) return moved.error();
  std::function<void(const shell::Window&)> seam;
  {
    std::scoped_lock hold(seam_mutex);
    // Copied under the lock and called after it is released, so a seam that sets a new seam does
    // not deadlock, and a slow one does not hold up the setter.
    seam = placement_seam;
  }
  // Runs between the move and the read-back, so a test can disturb the window here and see what
  // log_screen makes of it.
  if (seam) seam(*main);
  log_screen(*main, **monitor, words, fit.fits, fit.position.x, fit.position.y);
  return std::nullopt;
}

}  // namespace

std::string reached_text(std::int32_t x, std::int32_t y, std::uint64_t ms) {
  return text::format("({}, {}), reached ({} ms after the move)", x, y, ms);
}

std::string not_reached_text(shell::PhysicalPosition asked, shell::PhysicalPosition read) {
  // The 2000 ms is written out in the text and has to be changed together with read_for.
  return text::format("asked ({}, {}) but read ({}, {}): NOT reached in 2000 ms", asked.x, asked.y, read.x, read.y);
}

std::string not_read_text(shell::PhysicalPosition asked, std::string_view error) {
  return text::format("asked ({}, {}), not read back: {}", asked.x, asked.y, error);
}

// Builds the line from values alone, without touching a window or a clock, so the wording can be
// checked separately. The position and size arrive as finished text because either may describe a
// failed read.
std::string screen_line(double t, std::string_view label, std::string_view words, const shell::Monitor& monitor,
                        std::string_view position, std::string_view size, bool fits) {
  return text::format(
      "[screen {:.3}] {} window, {}: monitor «{}» at ({}, {}), {} × {} (work area at ({}, {}), {} × {}; scale {}); "
      "the window's outer position {}, size {} (physical px){}",
      t, label, words, monitor_name(monitor), monitor.position.x, monitor.position.y, monitor.size.width,
      monitor.size.height, monitor.work_area_position.x, monitor.work_area_position.y, monitor.work_area_size.width,
      monitor.work_area_size.height, monitor.scale, position, size, fits ? "" : "; it does NOT fit inside the work area");
}

void log_screen(const shell::Window& window, const shell::Monitor& monitor, std::string_view words, bool fits,
                std::int32_t x, std::int32_t y) {
  // Timing starts here, after the move was requested and the seam has run, so the logged
  // milliseconds leave out the time spent in those.
  const auto began = std::chrono::steady_clock::now();
  const shell::PhysicalPosition asked{x, y};
  std::string position;
  for (;;) {
    auto read = window.outer_position();
    const auto elapsed = std::chrono::steady_clock::now() - began;
    // Only an exact match counts as reached; a window manager that shifts the window by one pixel
    // leads to the NOT reached text.
    if (read && read->x == x && read->y == y) {
      position = reached_text(x, y, static_cast<std::uint64_t>(
                                        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
      break;
    }
    // Tested after the read, so the position is read at least once and the text reports the last
    // read, be it a wrong position or an error.
    if (elapsed >= read_for) {
      position = read ? not_reached_text(asked, *read) : not_read_text(asked, read.error());
      break;
    }
    std::this_thread::sleep_for(read_every);
  }
  auto size = window.outer_size();
  const std::string size_text =
      size ? text::format("{} × {}", size->width, size->height) : text::format("unknown ({})", size.error());
  runtime::log_line(screen_line(runtime::wall_s(), window.label(), words, monitor, position, size_text, fits));
}

void place_main(const shell::App& app, std::string words, std::optional<shell::PhysicalSize> resized_to) {
  // Outside a self-test run the window is left where it is. The variable being set is enough, even
  // with an empty value.
  if (!runtime::autotest_present()) return;
  runtime::spawn_guarded(
      app, "main window placement",
      [app, words = std::move(words), resized_to] {
        if (auto failed = place_and_log(app, words, resized_to)) {
          runtime::log_line(text::format("[screen {:.3}] main window, {}: not placed on the primary monitor: {}", runtime::wall_s(), words,
                                *failed));
        }
      },
      [](const shell::App&, const std::string&) {});
}

void set_placement_seam_for_tests(std::function<void(const shell::Window&)> seam) {
  std::scoped_lock hold(seam_mutex);
  placement_seam = std::move(seam);
}

}  // namespace selftest

namespace startup {

void autotest_place_main(const shell::App& app, std::string words) {
  selftest::place_main(app, std::move(words), std::nullopt);
}

void autotest_log_small(const shell::App& app, std::string label, SmallPlacement placement) {
  runtime::spawn_guarded(
      app, "small window placement",
      [app, label = std::move(label), placement] {
        // The window is looked up by label on the thread, as it may have been closed since it was
        // built; the planned position is then logged instead.
        auto window = app.window(label);
        if (!window) {
          runtime::log_line(core::text::format(
              "[screen {:.3}] {} window, over the main window: built at ({}, {}) on «{}» (physical px), closed "
              "before it was read back",
              runtime::wall_s(), label, placement.position.x, placement.position.y,
              placement.monitor.name.empty() ? "unnamed" : placement.monitor.name));
          return;
        }
        selftest::log_screen(*window, placement.monitor, "over the main window", placement.fits, placement.position.x,
                             placement.position.y);
      },
      [](const shell::App&, const std::string&) {});
}

}  // namespace startup

}  // namespace tarvik::app
