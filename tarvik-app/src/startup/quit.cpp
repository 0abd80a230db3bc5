#include "tarvik/app/startup/quit.hpp"

#include <algorithm>

#include "tarvik/app/model/flow.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::start {

namespace text = core::text;

namespace {

void log_quit(std::string_view words) { log_line(text::format("[quit {:.3}] {}", wall_s(), words)); }

}  // namespace

std::optional<std::string> quit_question_of(const Model& model) {
  const std::size_t in_progress =
      model.making ? static_cast<std::size_t>(std::count_if(model.tracks.begin(), model.tracks.end(),
                                                            [](const TrackEntry& t) {
                                                              return t.state == TrackState::reading ||
                                                                     t.state == TrackState::analysing;
                                                            }))
                   : 0;
  return flow::quit_question(model.making, in_progress, static_cast<std::size_t>(model.made), model.exporting);
}

std::optional<std::string> quit_question_now(const AppHandle& handle) {
  auto model = lock(*handle.state);
  return quit_question_of(*model);
}

std::optional<std::string> quit_question_now(const shell::App& app) {
  auto handle = app.state<AppHandle>();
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
  shell::MessageDialog dialog{"Quit Halvane?", *question, shell::DialogKind::warning, {"Quit", "Keep going"}, "main"};
  app.message(std::move(dialog), [app](std::optional<std::size_t> chosen) {
    QUIT_ASKING.store(false);
    const bool quit = chosen == std::size_t{0};
    log_quit(text::format("answer: {}", quit ? "quit" : "keep going"));
    if (quit) app.exit(0);
  });
}

}  // namespace tarvik::app::start
