/*
 * Drives the app's ways of ending from a self-test: closing a window, receiving SIGTERM, and
 * closing the main window while two small ones are open. The functions that wait do so by polling
 * while the main thread does the work, so they must run on another thread. The first two checks
 * hold QUIT_PROBE on around the request and report counter differences. The close-main leg is
 * spread over a starter, a watcher and the exit path, which share CLOSE_MAIN_LEG (the leg has
 * begun) and CLOSE_MAIN_SAID (a verdict is out), so that its verdict is logged once.
 */
#include "tarvik/app/selftest/quit_legs.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/runtime/guard.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/self_test_env.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/app/selftest/debug_form.hpp"
#include "tarvik/app/startup/app_menu.hpp"
#include "tarvik/app/startup/process_values.hpp"
#include "tarvik/app/startup/quit.hpp"
#include "tarvik/app/startup/self_test_hooks.hpp"
#include "tarvik/app/startup/small_windows.hpp"
#include "tarvik/app/startup/system_quit.hpp"
#include "tarvik/app/startup/window_commands.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app {

namespace selftest {

namespace text = core::text;
using namespace std::chrono_literals;

namespace {

// The time limits named in the messages are looks times this step: 250 looks make 5 s, 150 make 3
// s and 500 make 10 s. Changing the step makes those texts wrong.
constexpr auto poll_step = 20ms;

// Looks up to `looks` times, `poll_step` apart, until `done`; its last answer.
template <class Done>
bool poll(int looks, Done done) {
  for (int i = 0; i < looks; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(poll_step);
  }
  // Asks once more after the last sleep, so a change during that wait still counts; with zero
  // looks this is the single check.
  return done();
}

void say(std::string_view line) { runtime::log_line(line); }

// Opens or brings forward a small window from the main thread, where the
// windows are built.
core::Result<void> show_on_main(const shell::App& app, std::string_view label) {
  core::Result<void> shown;
  // The closure writes to a local by reference, so this relies on run_on_main returning only after
  // the closure has run.
  auto ran = app.run_on_main([&] { shown = startup::show_small_window(app, label); });
  if (!ran) return ran;
  return shown;
}

// Watches for failure only: when both waits succeed it stays silent and leaves the verdict to
// close_main_verdict_for on the exit path.
void watch_close_main(const shell::App& app) {
  std::optional<std::string> failure;
  if (!poll(250, [&] { return !app.window("main"); })) {
    failure = "the main window did not close within 5 s";
  } else if (!poll(150, [&] { return startup::open_windows(app).empty(); })) {
    failure = text::format("the main window closed and {} stayed open 3 s after it; the app did not quit",
                           debug_list(startup::open_windows(app)));
  }
  if (failure && close_main_failed(*failure)) app.exit(1);
}

}  // namespace

QuitReading autotest_quit_question(const model::AppHandle& handle) {
  QuitReading reading;
  // Held to the end, so the question and the track states describe the same moment of the model.
  const model::ModelGuard model = lock(*handle.state);
  reading.question = startup::quit_question_of(*model);
  reading.menu_replaced = startup::QUIT_REPLACED.load();
  for (const model::TrackEntry& track : model->tracks) reading.states.emplace_back(state_word(track.state));
  return reading;
}

core::Result<CloseReading> autotest_close_window(const shell::App& app, std::string_view label) {
  if (!runtime::autotest_present()) return core::fail("only the self-test closes a window this way");
  if (label != "main") {
    if (auto shown = show_on_main(app, label); !shown) return std::unexpected(shown.error());
  }
  if (!poll(250, [&] { return app.window(label).has_value(); })) {
    return core::fail(text::format("the {} window did not open within 5 s", label));
  }
  CloseReading reading;
  reading.question = startup::quit_question_now(app);
  const std::uint32_t dialogs_before = startup::QUIT_DIALOGS.load();
  startup::QUIT_PROBE.store(true);
  // Starts as a failure, so a window that vanishes between the wait above and this lookup gives an
  // error.
  core::Result<void> sent = core::fail("the window is gone");
  if (auto window = app.window(label)) sent = window->close();
  // A refused close is not waited for. A window that stays open gives a reading with closed false,
  // not an error.
  reading.closed = sent && poll(150, [&] { return !app.window(label); });
  startup::QUIT_PROBE.store(false);
  reading.dialogs = startup::QUIT_DIALOGS.load() - dialogs_before;
  if (!sent) return std::unexpected(sent.error());
  if (!reading.closed && label != "main") {
    // No small window outlives a close that did not happen.
    if (auto window = app.window(label)) (void)window->destroy();
  }
  say(text::format("[quit {:.3}] self-test: closed the {} window: closed {}, dialogs {}", runtime::wall_s(), label,
                   reading.closed, reading.dialogs));
  return reading;
}

core::Result<SystemQuitReading> autotest_system_quit(const shell::App& app) {
  if (!runtime::autotest_present()) return core::fail("only the self-test sends the system's quit");
  SystemQuitReading reading;
  std::uint32_t calls_before = 0, dialogs_before = 0;
  auto sent = app.run_on_main([&] {
    reading.installed = startup::system_quit::installed();
    // The counters are read in the same main-thread closure that sends the signal; the hook runs
    // on that thread too, so it cannot count this call before the baseline is taken.
    calls_before = startup::system_quit::CALLS.load();
    dialogs_before = startup::QUIT_DIALOGS.load();
    startup::system_quit::clear_last();
    // Without the hook the signal would end the process.
    if (reading.installed) {
      startup::QUIT_PROBE.store(true);
      ::kill(::getpid(), SIGTERM);
    }
  });
  if (!sent) return std::unexpected(sent.error());
  // The hook runs on the main thread once the loop takes the signal.
  const bool answered =
      !reading.installed || poll(500, [&] { return startup::system_quit::CALLS.load() != calls_before; });
  auto read = app.run_on_main([&] {
    startup::QUIT_PROBE.store(false);
    if (auto last = startup::system_quit::last()) {
      reading.question = last->question;
      reading.would_quit = last->would_quit;
    }
    reading.calls = startup::system_quit::CALLS.load() - calls_before;
    reading.dialogs = startup::QUIT_DIALOGS.load() - dialogs_before;
  });
  if (!read) {
    startup::QUIT_PROBE.store(false);
    return std::unexpected(read.error());
  }
  // Reported only after the probe has been switched off above, so a timeout does not leave it on.
  if (!answered) return core::fail("the main thread did not answer: the quit request was not handled within 10 s");
  return reading;
}

core::Result<void> autotest_close_main(const shell::App& app) {
  if (!runtime::env_text("TARVIK_AUTOTEST_CLOSE_MAIN")) {
    return core::fail("only the close-main leg closes the main window this way");
  }
  if (auto question = startup::quit_question_now(app)) {
    return core::fail(text::format("something is running ({}): the close would ask, not close", *question));
  }
  for (std::string_view label : {"settings", "about"}) {
    if (auto shown = show_on_main(app, label); !shown) return shown;
  }
  const std::vector<std::string> all = {"main", "settings", "about"};
  // The comparison is by order as well as content: open_windows must list main, settings, about in
  // that sequence.
  if (!poll(250, [&] { return startup::open_windows(app) == all; })) {
    return core::fail(
        text::format("the small windows did not open within 5 s: open {}", debug_list(startup::open_windows(app))));
  }
  auto main = app.window("main");
  if (!main) return core::fail("the main window is not there");
  say(text::format("autotest: close-main: open {}; closing the main window with nothing running", debug_list(all)));
  // Set before the close, because the exit path ignores the leg while this is false; the early
  // returns above leave it false.
  CLOSE_MAIN_LEG.store(true);
  // Started before the close is asked for, so that a close without effect is still reported, after
  // 5 s.
  runtime::spawn_guarded(app, "close-main", [app] { watch_close_main(app); }, [](const shell::App& held, const std::string& words) {
    if (!CLOSE_MAIN_SAID.exchange(true)) {
      say(text::format("autotest: FAILED — the close-main watcher panicked: {}", words));
      held.exit(1);
    }
    if (auto handle = held.state<model::AppHandle>()) readout::emit_readout(*handle);
  });
  return main->close();
}

void close_main_verdict_for(const std::vector<std::string>& open) {
  // The leg is tested first, so an ordinary exit does not claim the verdict; the exchange lets one
  // caller through even when the watcher and the exit path arrive together.
  if (!CLOSE_MAIN_LEG.load() || CLOSE_MAIN_SAID.exchange(true)) return;
  if (!open.empty()) {
    say(text::format("autotest: FAILED — the last-window exit came with {} still open (close-main leg)",
                     debug_list(open)));
    startup::EXIT_CODE.store(1);
    return;
  }
  say("autotest: close-main: the settings and about windows closed with the main window; the app quit");
  say("autotest: done");
}

// Returns true only to the caller that claimed the verdict, which then ends the app with code 1.
bool close_main_failed(std::string_view failure) {
  if (CLOSE_MAIN_SAID.exchange(true)) return false;
  say(text::format("autotest: FAILED — {} (close-main leg)", failure));
  return true;
}

}  // namespace selftest

namespace startup {

void close_main_verdict() {
  if (!selftest::CLOSE_MAIN_LEG.load()) return;
  auto app = window_app();
  selftest::close_main_verdict_for(app ? open_windows(*app) : std::vector<std::string>{});
}

}  // namespace startup

}  // namespace tarvik::app
