#pragma once
// The focused track's selection rendered for listening ("get_preview"),
// checked against the export ("verify") and measured ("measure_preview").
// Each copies what it needs from the focused session under the model's
// lock and renders without it, on the dispatcher's blocking pool. None
// changes the track, the session or the plan; only "get_preview" leaves its
// diagnostics in the model. No generation is compared: the page recognises
// an overtaken preview by the start frame in its header.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tarvik/app/commands/command.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/model/payload.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::commands {

// What a preview render and its checks need of the focused session, copied
// under the model's lock so that they render without it.
struct FocusedCopy {
  std::shared_ptr<const engine::Loaded> loaded;
  std::shared_ptr<const core::chain::preview::Analysis> analysis;  // none while analysing
  std::shared_ptr<const core::chain::preview::Replan> replan;      // none without a current plan
  std::uint64_t start = 0;  // the selection, frames
  std::uint64_t end = 0;
  bool attenuate = false;
  std::optional<engine::Profile> profile;
};

// The focused session's copy; "no file" when no track's audio is held.
core::Result<FocusedCopy> copy_focused(model::AppState& state);

// "get_preview": the selection's preview buffer (see preview_buffer.hpp),
// rendered from the held audio, never read from the file. Without an
// analysis or a current re-plan: the input side only, both gains 0, no log
// line and no diagnostics. Else both sides under the re-plan's plan, with
// the log line "[timing …] render … ms, branch …, … s processed" (written
// also when the render fails) and the model's render diagnostics.
// Refusals: "no file"; "selection [{}, {}) outside the file"; "selection
// [{}, {}) is not in the part of the track that is held [{}, {})"; the
// chain's preview sentence.
core::Result<std::vector<std::uint8_t>> render_preview(model::AppState& state);

// "verify": the selection rendered as the preview does against the same
// frames of the whole master as an export renders it, under the current
// plan. Decodes the whole file only when the held audio is a region.
// Refusals, in order: "no file", "analysing", "no plan"; the decoder's
// sentence; the chain's preview sentence.
core::Result<model::VerifyJson> verify_preview(const model::AppHandle& app);

// "measure_preview": the preview's two sides measured (integrated loudness,
// three bands split at 250 and 2000 Hz) as rendered and as played. Refusals
// as for "verify", without a read.
core::Result<model::PreviewMeasureJson> measure_preview(const model::AppHandle& app);

// One side of a preview measured: `samples` interleaved over `channels`
// (taken as at least 1) at `sample_rate` Hz, played at `gain_db`. The
// samples must hold at least one frame.
model::PreviewSideMeasure measure_side(std::span<const float> samples, unsigned channels, double sample_rate,
                                double gain_db);

// Rows of "get_preview", "verify" and "measure_preview" (all on the
// blocking pool).
std::span<const Command> preview_commands();

}  // namespace tarvik::app::commands
