// The self-test's command rows, joined to the window's by start-up.
#include "tarvik/app/commands/make_hold.hpp"
#include "tarvik/app/commands/read_delay.hpp"
#include "tarvik/app/commands/self_test_files.hpp"
#include "tarvik/app/runtime/json_writer.hpp"
#include "tarvik/app/selftest/quit_legs.hpp"
#include "tarvik/app/selftest/snapshot.hpp"
#include "tarvik/app/selftest/thread_times.hpp"
#include "tarvik/app/selftest/window_checks.hpp"
#include "tarvik/app/startup/row_replies.hpp"
#include "tarvik/app/startup/self_test_hooks.hpp"
#include "tarvik/app/startup/window_commands.hpp"

namespace tarvik::app::startup {

namespace {

// Writes a value only, so the caller must have written the key; an absent text becomes null and
// the key stays in the reply.
void optional_text(json::Writer& w, const std::optional<std::string>& text) {
  if (text) w.string(*text);
  else w.null();
}

// Turns a reading into a JSON reply such as
// {"state":"main","path":"...","bytes":5120,"elements":37}; a failed reading passes its error on
// and no JSON is built. The other replies that take a Result work the same way.
Outcome snapshot_reply(const core::Result<selftest::snapshot::SnapshotReading>& r) {
  if (!r) return std::unexpected(r.error());
  json::Writer w;
  w.begin_object();
  w.key("state");
  w.string(r->state);
  w.key("path");
  w.string(r->path);
  w.key("bytes");
  w.integer(r->bytes);
  w.key("elements");
  w.integer(r->elements);
  w.end_object();
  return Output{JsonText{w.take()}};
}

// Both figures are in milliseconds, and the clock is monotonic, so a caller compares two replies:
// if clock_ms goes from 1000 to 2000 while a thread goes from 50 to 300, that thread used 250 of
// 1000 ms, a quarter of one core.
Outcome thread_times_reply(const core::Result<selftest::ThreadTimes>& r) {
  if (!r) return std::unexpected(r.error());
  json::Writer w;
  w.begin_object();
  w.key("clock_ms");
  w.number(r->clock_ms);
  w.key("threads");
  w.begin_object();
  for (const auto& [id, ms] : r->cpu_ms) {
    // JSON keys are text, so the numeric thread id is written as a string, giving for example
    // "threads":{"4021":12.5}.
    w.key(std::to_string(id));
    w.number(ms);
  }
  w.end_object();
  w.end_object();
  return Output{JsonText{w.take()}};
}

// Takes the bare reading, not a Result, because autotest_quit_question has no failure to report.
Outcome quit_reply(const selftest::QuitReading& r) {
  json::Writer w;
  w.begin_object();
  w.key("question");
  optional_text(w, r.question);
  w.key("menu_replaced");
  w.boolean(r.menu_replaced);
  w.key("states");
  w.begin_array();
  // The states keep the order of the model's tracks; with no tracks the array is empty, not null.
  for (const std::string& state : r.states) w.string(state);
  w.end_array();
  w.end_object();
  return Output{JsonText{w.take()}};
}

// A window that stayed open is a successful reply with closed false. An error means that the
// window did not open or that the close could not be requested.
Outcome close_reply(const core::Result<selftest::CloseReading>& r) {
  if (!r) return std::unexpected(r.error());
  json::Writer w;
  w.begin_object();
  w.key("closed");
  w.boolean(r->closed);
  w.key("dialogs");
  // The braces permit widening only, so a later change of the counter to a type that does not fit
  // fails to compile.
  w.integer(std::uint64_t{r->dialogs});
  w.key("question");
  optional_text(w, r->question);
  w.end_object();
  return Output{JsonText{w.take()}};
}

// A missing hook is a successful reply with installed false, since no signal is sent in that case;
// a hook that does not answer in time is an error.
Outcome system_quit_reply(const core::Result<selftest::SystemQuitReading>& r) {
  if (!r) return std::unexpected(r.error());
  json::Writer w;
  w.begin_object();
  w.key("installed");
  w.boolean(r->installed);
  w.key("calls");
  w.integer(std::uint64_t{r->calls});
  w.key("would_quit");
  w.boolean(r->would_quit);
  w.key("question");
  optional_text(w, r->question);
  w.key("dialogs");
  w.integer(std::uint64_t{r->dialogs});
  w.end_object();
  return Output{JsonText{w.take()}};
}

}  // namespace

// Each row joins a command name, the place where it runs and a handler. The handlers read their
// arguments first and return the first argument error before anything is done, then wrap the
// result in a reply. A command that waits for the main thread must not be given Runs::main, or it
// would block the thread it waits for.
std::span<const Command> self_test_commands() {
  // Static because the returned span only points at the rows; a local array would be gone when the
  // caller reads it.
  static const Command rows[] = {
      {"autotest_read_delay", Runs::main,
       [](const model::AppHandle& handle, const calls::Args& args) -> Outcome {
         auto ms = args.count("ms");
         if (!ms) return std::unexpected(ms.error());
         return commands::null_reply(commands::autotest_read_delay(handle, *ms));
       }},
      {"autotest_make_hold", Runs::main,
       [](const model::AppHandle& handle, const calls::Args& args) -> Outcome {
         auto on = args.flag("on");
         if (!on) return std::unexpected(on.error());
         return commands::null_reply(commands::autotest_make_hold(handle, *on));
       }},
      {"autotest_list_dir", Runs::main,
       [](const model::AppHandle&, const calls::Args& args) -> Outcome {
         auto dir = args.text("dir");
         if (!dir) return std::unexpected(dir.error());
         return texts_reply(commands::autotest_list_dir(*dir));
       }},
      {"autotest_menu_log", Runs::main,
       [](const model::AppHandle&, const calls::Args&) -> Outcome {
         return on_app([](const shell::App& app) { return commands::null_reply(selftest::autotest_menu_log(app)); });
       }},
      {"autotest_menu_view", Runs::main,
       [](const model::AppHandle&, const calls::Args& args) -> Outcome {
         auto id = args.text("id");
         if (!id) return std::unexpected(id.error());
         // Capturing by reference is enough here: the handler returns the outcome of on_app, so
         // the id outlives the call that uses it.
         return on_app(
             [&](const shell::App& app) { return commands::null_reply(selftest::autotest_menu_view(app, *id)); });
       }},
      // Off the main thread: the clipboard's owner answers through the event
      // loop, which must stay free.
      {"autotest_clipboard", Runs::blocking,
       [](const model::AppHandle&, const calls::Args&) -> Outcome {
         return on_app([](const shell::App& app) { return text_reply(selftest::autotest_clipboard(app)); });
       }},
      {"autotest_hide_main", Runs::main,
       [](const model::AppHandle&, const calls::Args&) -> Outcome {
         return on_app([](const shell::App& app) { return commands::null_reply(selftest::autotest_hide_main(app)); });
       }},
      {"autotest_main_visible", Runs::main,
       [](const model::AppHandle&, const calls::Args&) -> Outcome {
         return on_app([](const shell::App& app) { return value_reply(selftest::autotest_main_visible(app)); });
       }},
      {"autotest_read_text", Runs::main,
       [](const model::AppHandle&, const calls::Args& args) -> Outcome {
         auto path = args.text("path");
         if (!path) return std::unexpected(path.error());
         return text_reply(commands::autotest_read_text(*path));
       }},
      {"autotest_audio_seconds", Runs::main,
       [](const model::AppHandle&, const calls::Args& args) -> Outcome {
         auto path = args.text("path");
         if (!path) return std::unexpected(path.error());
         return value_reply(commands::autotest_audio_seconds(*path));
       }},
      {"autotest_make_unfinished", Runs::main,
       [](const model::AppHandle&, const calls::Args& args) -> Outcome {
         auto dir = args.text("dir");
         if (!dir) return std::unexpected(dir.error());
         return commands::null_reply(commands::autotest_make_unfinished(*dir));
       }},
      {"autotest_window_size", Runs::main,
       [](const model::AppHandle&, const calls::Args& args) -> Outcome {
         auto width = args.number("width");
         // Both sides are required. Only their presence and kind are settled here;
         // autotest_window_size refuses sides that are not above 0.
         if (!width) return std::unexpected(width.error());
         auto height = args.number("height");
         if (!height) return std::unexpected(height.error());
         return on_app([&](const shell::App& app) {
           return commands::null_reply(selftest::autotest_window_size(app, *width, *height));
         });
       }},
      {"clear_exported", Runs::main,
       [](const model::AppHandle&, const calls::Args& args) -> Outcome {
         auto dir = args.text("dir");
         if (!dir) return std::unexpected(dir.error());
         return value_reply(commands::clear_exported(*dir));
       }},
      {"autotest_snapshot", Runs::main,
       [](const model::AppHandle&, const calls::Args& args) -> Outcome {
         auto state = args.text("state");
         if (!state) return std::unexpected(state.error());
         auto html = args.text("html");
         if (!html) return std::unexpected(html.error());
         // Two levels: the outer result fails on an unusable argument, while the inner optional is
         // empty when no theme was given, which autotest_snapshot takes as "dark".
         auto theme = args.optional_text("theme");
         if (!theme) return std::unexpected(theme.error());
         return on_app([&](const shell::App& app) {
           return snapshot_reply(selftest::snapshot::autotest_snapshot(app, *state, *html, *theme));
         });
       }},
      // Off the main thread: read around a question the main thread answers,
      // so that a main thread slow on its own does not delay the reading.
      {"autotest_thread_times", Runs::blocking,
       [](const model::AppHandle&, const calls::Args&) -> Outcome {
         // Needs neither the app nor the model, since the figures come from the system's clock and
         // the process's own folder under /proc.
         return thread_times_reply(selftest::autotest_thread_times());
       }},
      {"autotest_quit_question", Runs::main,
       [](const model::AppHandle& handle, const calls::Args&) -> Outcome {
         // Takes the model's lock while it reads, so it must not be called by code that already
         // holds that lock.
         return quit_reply(selftest::autotest_quit_question(handle));
       }},
      // The three below wait off the main thread, which opens and closes the
      // windows they wait for.
      {"autotest_close_window", Runs::task,
       [](const model::AppHandle&, const calls::Args& args) -> Outcome {
         auto label = args.text("label");
         if (!label) return std::unexpected(label.error());
         // Can take about 8 s: up to 5 s for the window to open and 3 s for it to close.
         return on_app([&](const shell::App& app) { return close_reply(selftest::autotest_close_window(app, *label)); });
       }},
      {"autotest_system_quit", Runs::task,
       [](const model::AppHandle&, const calls::Args&) -> Outcome {
         // Waits up to 10 s for the hook to count the signal.
         return on_app([](const shell::App& app) { return system_quit_reply(selftest::autotest_system_quit(app)); });
       }},
      {"autotest_close_main", Runs::task,
       [](const model::AppHandle&, const calls::Args&) -> Outcome {
         // The reply says only whether the leg was started and the close requested. The verdict
         // comes later, in the log, from the watcher or the exit path.
         return on_app([](const shell::App& app) { return commands::null_reply(selftest::autotest_close_main(app)); });
       }},
  };
  // The span takes its length from the array, so a new row needs no count to be changed.
  return rows;
}

}  // namespace tarvik::app::startup
