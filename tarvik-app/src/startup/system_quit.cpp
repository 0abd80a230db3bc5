/*
 * Lets the application hold or accept a SIGTERM. install keeps a copy of the app and adds a GLib
 * signal source, whose callback runs from the main loop rather than in signal context, so it may
 * lock and log. The callback quits the app when should_terminate answers 1. Each answer given with
 * an app in place is recorded for last and clear_last, under last_mutex.
 */
#include "tarvik/app/startup/system_quit.hpp"

#include <glib-unix.h>

#include <csignal>
#include <mutex>

#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/app/startup/quit.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::startup::system_quit {

namespace text = core::text;

namespace {

// Set once, never freed: read by the signal source for the life of the
// process.
std::atomic<const shell::App*> app_held{nullptr};
std::atomic<bool> source_in_place{false};
std::mutex last_mutex;
std::optional<Request> last_request;

void log_quit(std::string_view words) { runtime::log_line(text::format("[quit {:.3}] {}", runtime::wall_s(), words)); }

gboolean on_sigterm(gpointer) {
  if (should_terminate() == 1) {
    if (const shell::App* app = app_held.load()) app->quit();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::optional<Request> last() {
  std::lock_guard lock(last_mutex);
  return last_request;
}

void clear_last() {
  std::lock_guard lock(last_mutex);
  last_request.reset();
}

core::Result<void> install(shell::App app) {
  const shell::App* none = nullptr;
  auto* kept = new shell::App(std::move(app));
  // The first app stays; a later copy is freed. It is stored before the source is added, so the
  // callback finds it.
  if (!app_held.compare_exchange_strong(none, kept)) delete kept;
  if (source_in_place.exchange(true)) return core::fail("\"SIGTERM\" already has a quit hook");
  g_unix_signal_add(SIGTERM, on_sigterm, nullptr);
  return {};
}

bool installed() { return source_in_place.load(); }

int should_terminate() {
  const shell::App* app = app_held.load();
  if (app == nullptr) return 1;
  std::optional<std::string> question = quit_question_now(*app);
  {
    // The lock covers just the record, not the asking below. With no question the flag is true
    // even if QUIT_PROBE then holds the quit.
    std::lock_guard lock(last_mutex);
    last_request = Request{question, !question.has_value()};
  }
  CALLS.fetch_add(1);
  if (question) {
    log_quit("the system asked to quit (Dock, logout or restart): held");
    ask_before_quit(*app);
    return 0;
  }
  if (QUIT_PROBE.load()) {
    log_quit("the system asked to quit; nothing running: would quit (self-test: held)");
    return 0;
  }
  log_quit("the system asked to quit; nothing running: quit");
  return 1;
}

}  // namespace tarvik::app::startup::system_quit
