#include "tarvik/app/startup/quit.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "tarvik/app/model/flow.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::startup {

namespace text = core::text;

namespace {

void log_quit(std::string_view words) { runtime::log_line(text::format("[quit {:.3}] {}", runtime::wall_s(), words)); }

// The masters a quit would lose of those the make has still to finish: the
// tracks being read or analysed, and the queued ones unless a stop was asked
// for (those would end without a master anyway).
std::size_t unfinished_lost(const model::Model& model) {
  if (!model.making) return 0;
  return static_cast<std::size_t>(std::count_if(model.tracks.begin(), model.tracks.end(), [&](const model::TrackEntry& t) {
    return is_running(t.state) || (t.state == model::TrackState::queued && !model.stop_requested);
  }));
}

// While a quit dialog stands, watches its premise: once nothing would be
// lost, the quit goes ahead as a quit with nothing running does. Ends with
// the dialog (answered, or another one asked).
void watch_premise(const shell::App& app, std::uint32_t dialog) {
  std::thread([app, dialog] {
    try {
      const auto standing = [dialog] { return QUIT_ASKING.load() && QUIT_DIALOGS.load() == dialog; };
      while (standing()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!standing() || quit_question_now(app)) continue;
        const bool posted = app.post([app, standing] {
          if (!standing() || quit_question_now(app)) return;
          // The dialog is answered here: its own answer, as the loop ends, says nothing.
          QUIT_ASKING.store(false);
          log_quit("the work asked about has ended; nothing running: quit");
          app.exit(0);
        });
        if (!posted) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    } catch (const std::exception& e) {
      log_quit(text::format("the quit dialog's watch stopped: {}", e.what()));
    } catch (...) {
      log_quit("the quit dialog's watch stopped");
    }
  }).detach();
}

}  // namespace

std::optional<std::string> quit_question_of(const model::Model& model) {
  return model::flow::quit_question(model.making, unfinished_lost(model), static_cast<std::size_t>(model.made),
                             model.exporting);
}

std::optional<std::string> quit_question_now(const model::AppHandle& handle) {
  auto model = model::lock(*handle.state);
  return quit_question_of(*model);
}

std::optional<std::string> quit_question_now(const shell::App& app) {
  auto handle = app.state<model::AppHandle>();
  if (!handle) return std::nullopt;
  return quit_question_now(*handle);
}

void ask_before_quit(const shell::App& app) {
  std::optional<std::string> question = quit_question_now(app);
  if (!question) {
    log_quit("nothing running: quit");
    app.exit(0);
    return;
  }
  // The open dialog stands for this request too.
  if (QUIT_ASKING.exchange(true)) return;
  log_quit(text::format("asked: {}", *question));
  QUIT_DIALOGS.fetch_add(1);
  if (QUIT_PROBE.load()) {
    log_quit("self-test: the dialog is not shown");
    QUIT_ASKING.store(false);
    return;
  }
  const std::uint32_t asked = QUIT_DIALOGS.load();
  shell::MessageDialog dialog{"Quit Halvane?", *question, shell::DialogKind::warning, {"Quit", "Keep going"}, "main"};
  app.message(std::move(dialog), [app](std::optional<std::size_t> chosen) {
    if (!QUIT_ASKING.exchange(false)) return;
    const bool quit = chosen == std::size_t{0};
    log_quit(text::format("answer: {}", quit ? "quit" : "keep going"));
    if (quit) app.exit(0);
  });
  watch_premise(app, asked);
}

}  // namespace tarvik::app::startup
