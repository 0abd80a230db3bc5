/*
 * Renders the focused session's selection into packed bytes and lists the three preview commands
 * with the replies they give. copy_focused takes what a render needs under the model's lock, and
 * the render then runs without it. The lock is taken again at the end to record the timings and
 * the branch. While the analysis or the plan is not there, the source alone is packed, with no
 * master.
 */
#include "tarvik/app/commands/preview_commands.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tarvik/app/commands/preview_buffer.hpp"
#include "tarvik/app/engine/interleave.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

namespace chain = core::chain::preview;
using core::text::format;

namespace {

using Clock = std::chrono::steady_clock;

// Read from the steady clock, so a change of the system's time cannot distort a measured span.
double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// How the chain's render can start: from the analysed plan's checkpoints,
// from its shaping checkpoints, or from fresh stages.
const char* branch_word(const core::chain::Plan& plan, const chain::Analysis& analysis) {
  // The full comparison comes first, so the shaping test decides only for plans that differ
  // somewhere. The word goes to the log and the model; preview_pcm is not given it.
  if (plan == analysis.plan) return "snapshot";
  if (plan.same_shaping(analysis.plan)) return "restored-shaping";
  return "cold";
}

}  // namespace

// Fails only when no file is loaded. The analysis and the replan may still be null in the copy, so
// callers have to test them before use.
core::Result<FocusedCopy> copy_focused(model::AppState& state) {
  model::ModelGuard model = lock(state);
  if (!model->session || !model->session->loaded) return core::fail("no file");
  const model::Session& s = *model->session;
  return FocusedCopy{s.loaded,          s.analysis,         s.replan, s.selection.first,
                     s.selection.second, model->attenuate, model->profile};
}

core::Result<std::vector<std::uint8_t>> render_preview(model::AppState& state) {
  runtime::priority::user_initiated_thread();
  auto copied = copy_focused(state);
  if (!copied) return std::unexpected(copied.error());
  const engine::Loaded& loaded = *copied->loaded;
  const std::uint64_t start = copied->start, end = copied->end;

  // The range is half open: an end equal to total_frames is allowed, while an empty or reversed
  // selection is refused.
  if (!(start < end) || end > loaded.total_frames) return core::fail(format("selection [{}, {}) outside the file", start, end));
  // The session may hold only a region of the track, so a selection inside the file can still lie
  // outside the held samples. The offsets below rely on this test.
  if (!loaded.covers(start, end)) {
    return core::fail(format("selection [{}, {}) is not in the part of the track that is held [{}, {})", start, end,
                             loaded.region_start, loaded.region_start + loaded.buffer.len()));
  }

  if (!copied->analysis || !copied->replan) {
    // Selection frames count from the start of the file, the buffer's from region_start: with a
    // region from 48000, a start of 50000 reads from buffer frame 2000.
    const std::vector<float> input =
        engine::interleave_f32(loaded.buffer.channels, start - loaded.region_start, end - loaded.region_start);
    // Both gains are 0 dB and the master is absent. This path returns before the render figures
    // and the count are touched.
    return pack_preview(static_cast<unsigned>(loaded.buffer.channels.size()), end - start, loaded.buffer.sample_rate,
                        0.0, 0.0, input, std::nullopt, start);
  }

  const chain::Analysis& analysis = *copied->analysis;
  const core::chain::Plan& plan = copied->replan->plan;
  const std::string branch = branch_word(plan, analysis);
  const auto [from, to] = chain::preview_window(analysis, plan, start, end);
  // Counts the window from preview_window, not the selection: 96000 frames at 48000 Hz make 2.0 s.
  const double processed_s = static_cast<double>(to - from) / analysis.sample_rate;

  const Clock::time_point render_began = Clock::now();
  auto pcm = engine::preview_pcm(loaded, analysis, plan, start, end, copied->attenuate,
                                 copied->replan->predicted_lufs);
  const double render_ms = elapsed_ms(render_began);
  // Logged before the result is tested, so a failed render leaves its timing too.
  runtime::log_line(format("[timing {:.3}] render {:.0} ms, branch {}, {:.1} s processed", runtime::wall_s(), render_ms, branch,
                  processed_s));
  if (!pcm) return core::fail(pcm.error().message());

  const Clock::time_point pack_began = Clock::now();
  std::vector<std::uint8_t> bytes = pack_preview(pcm->channels, pcm->frames, pcm->sample_rate, pcm->source_gain_db,
                                                 pcm->master_gain_db, pcm->source, std::span<const float>(pcm->master),
                                                 start);
  const double pack_ms = elapsed_ms(pack_began);

  {
    // Reached only after a successful render and pack; a failure leaves the earlier figures and
    // the count as they were.
    model::ModelGuard model = lock(state);
    model->last_render_ms = render_ms;
    model->last_render_branch = branch;
    model->last_render_processed_s = processed_s;
    model->last_pack_ms = pack_ms;
    ++model->preview_renders;
  }
  return bytes;
}

// The rows are static, so the returned span stays valid after the call.
std::span<const Command> preview_commands() {
  static const Command rows[] = {
      {"get_preview", Runs::blocking,
       [](const model::AppHandle& app, const calls::Args&) -> Outcome { return bytes_reply(render_preview(*app.state)); }},
      {"verify", Runs::blocking,
       [](const model::AppHandle& app, const calls::Args&) -> Outcome { return json_reply(verify_preview(app)); }},
      {"measure_preview", Runs::blocking,
       [](const model::AppHandle& app, const calls::Args&) -> Outcome { return json_reply(measure_preview(app)); }},
  };
  return rows;
}

}  // namespace tarvik::app::commands
