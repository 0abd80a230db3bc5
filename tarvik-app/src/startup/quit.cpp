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

// While a quit dialog stands, its words follow what quitting would lose now;
// once nothing runs they say so. It never answers itself: a person who was
// asked decides, even when the work asked about has ended (the masters it
// made are still theirs to export). Ends with the dialog (answered, or
// another one asked).
void follow_premise(const shell::App& app, std::uint32_t dialog, std::string asked) {
  std::thread([app, dialog, shown = std::move(asked)]() mutable {
    try {
      const auto standing = [dialog] { return QUIT_ASKING.load() && QUIT_DIALOGS.load() == dialog; };
      while (standing()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string words = quit_question_now(app).value_or(std::string(nothing_running_words));
        if (!standing() || words == shown) continue;
        log_quit(text::format("the question now: {}", words));
        app.retext_message(std::string(quit_title), words);
        shown = std::move(words);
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
  shell::MessageDialog dialog{std::string(quit_title), *question, shell::DialogKind::warning, {"Quit", "Keep going"},
                              "main"};
  app.message(std::move(dialog), [app](std::optional<std::size_t> chosen) {
    if (!QUIT_ASKING.exchange(false)) return;
    const bool quit = chosen == std::size_t{0};
    log_quit(text::format("answer: {}", quit ? "quit" : "keep going"));
    if (quit) app.exit(0);
  });
  follow_premise(app, asked, *question);
}

}  // namespace tarvik::app::startup
