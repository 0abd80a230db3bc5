#include "tarvik/app/commands/selection.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include "tarvik/app/commands/load_worker.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

namespace {

constexpr std::uint64_t largest_page_seq = (std::uint64_t{1} << 53) - 1;

// One selection read has ended, however it ended: its count released and,
// when it was the last load or read, the busy sentence cleared (a readout
// then tells the pages).
void end_read(const model::AppHandle& app) {
  bool cleared = false;
  {
    model::ModelGuard model = lock(*app.state);
    if (model->reads_in_flight > 0) --model->reads_in_flight;
    const bool had = model->busy.has_value();
    commands::clear_loading_sentence_if_last(*model);
    cleared = had && !model->busy;
  }
  if (cleared) readout::emit_readout(app);
}

// The plan whose preview window a selection's region must cover: the
// session's re-plan; while a load is still making it (the source lane comes
// first), the plan it will have, whose window depends on its shaping alone;
// else the analysed plan.
core::chain::Plan window_plan(const model::Model& model, const model::Session& session) {
  if (session.replan) return session.replan->plan;
  if (model.focused && *model.focused < model.tracks.size() &&
      model.tracks[*model.focused].analysis == session.analysis) {
    if (const auto target = model.track_target(*model.focused)) {
      if (auto shaping = core::chain::preview::replan_shaping(*session.analysis, *target)) return *shaping;
    }
  }
  return session.analysis->plan;
}

}  // namespace

core::Result<void> set_selection(const model::AppHandle& app, std::uint64_t start, std::uint64_t end, std::uint64_t seq) {
  std::uint64_t generation = 0;
  std::optional<engine::Sketch> sketch;
  std::pair<std::uint64_t, std::uint64_t> window;
  {
    model::ModelGuard model = lock(*app.state);
    // The page counts its calls in a number that holds integers exactly up
    // to 2^53 - 1; a larger one would silence every later selection.
    if (seq > largest_page_seq) return core::fail(core::text::format("selection number {} is not one the page sends", seq));
    if (seq <= model->selection_seq) return {};
    model->selection_seq = seq;
    if (!model->session || !model->session->loaded) return core::fail("no file");
    model::Session& session = *model->session;
    if (end <= start || end > session.loaded->total_frames) {
      return core::fail(core::text::format("selection [{}, {}) outside the file", start, end));
    }
    generation = model->load_generation;
    session.selection = {start, end};
    if (model->focused && *model->focused < model->tracks.size()) {
      model->tracks[*model->focused].selection = session.selection;
    }
    if (!session.loaded->is_whole() && session.analysis) {
      const core::chain::Plan plan = window_plan(*model, session);
      const auto [from, to] = core::chain::preview::preview_window(*session.analysis, plan, start, end);
      if (!session.loaded->covers(from, to)) {
        sketch = session.loaded->sketch();
        window = {from, to};
        ++model->reads_in_flight;
      }
    }
  }
  if (!sketch) {
    readout::emit_readout(app);
    return {};
  }

  readout::set_busy(app, loading_busy);
  const std::uint64_t delay = AUTOTEST_READ_DELAY_MS.load();
  const auto began = std::chrono::steady_clock::now();
  core::Result<engine::Loaded> read = core::fail("");
  try {
    runtime::priority::user_initiated_thread();
    if (delay != 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    before_region_read();
    read = engine::load_region(*sketch, window.first, window.second);
  } catch (...) {
    end_read(app);
    throw;
  }

  end_read(app);
  model::ModelGuard model = lock(*app.state);
  ++model->region_reads;
  if (model->selection_seq != seq || model->load_generation != generation) return {};
  model->last_read_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  if (!read) return std::unexpected(std::move(read.error()));
  if (model->session) model->session->loaded = std::make_shared<const engine::Loaded>(std::move(*read));
  model.unlock();
  readout::emit_readout(app);
  return {};
}

}  // namespace tarvik::app::commands
