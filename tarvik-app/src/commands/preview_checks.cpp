// The two checks on a preview render: "verify" against the export and
// "measure_preview" for the self-test's readings.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "tarvik/app/commands/preview_commands.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/engine/target_words.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/analysis/bands.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace tarvik::app::commands {

namespace chain = core::chain::preview;

namespace {

// The session's plan and audio, or why there is none to check: both
// checks need the analysis and the plan the preview may go without.
core::Result<FocusedCopy> copy_planned(model::AppState& state) {
  // The analysis is tested before the plan, so a session with neither answers "analysing". A copy
  // that passes lets the callers dereference both without testing them again.
  auto copied = copy_focused(state);
  if (!copied) return copied;
  if (!copied->analysis) return core::fail("analysing");
  if (!copied->replan) return core::fail("no plan");
  return copied;
}

}  // namespace

// Works from the session's copy, so the model's lock is not held while the file is read and
// compared. The references below point into `planned`, which must stay alive to the end.
core::Result<model::VerifyJson> verify_preview(const model::AppHandle& app) {
  runtime::priority::user_initiated_thread();
  const runtime::priority::Activity activity = runtime::priority::Activity::begin("Verifying a master");
  auto planned = copy_planned(*app.state);
  if (!planned) return std::unexpected(planned.error());
  const engine::Loaded& loaded = *planned->loaded;
  const core::chain::Plan& plan = planned->replan->plan;

  // Started before the read, so the reported seconds cover reading the file as well as comparing.
  const auto began = std::chrono::steady_clock::now();
  // Filled only when the session holds just a part of the track. It owns the audio that `whole`
  // then refers to, so it must outlive the call to verify.
  std::optional<engine::AudioRead> read;
  if (!loaded.is_whole()) {
    auto audio = engine::load_audio_read(loaded.path);
    if (!audio) return std::unexpected(audio.error());
    read = std::move(*audio);
  }
  const core::AudioBuffer& whole = read ? read->audio : loaded.buffer;
  const auto checked = engine::verify(whole, *planned->analysis, plan, planned->start, planned->end);
  if (!checked) return core::fail(checked.error().message());
  // A file of the analysed length that is another file all the same.
  if (read) {
    // Sets the hash of this fresh read against the one kept from the load. Audio that was held
    // whole was not read again, so it skips this test.
    if (auto refusal = engine::changed_refusal(loaded.path, loaded.identity, read->read_hash, loaded.read_hash))
      return core::fail(std::move(*refusal));
  }

  model::VerifyJson out;
  out.identical = checked->identical;
  out.max_abs_diff = checked->max_abs_diff;
  // A level that is not finite, such as the logarithm of a zero difference, is left unset, since
  // JSON has no number for infinity.
  if (std::isfinite(checked->diff_db)) out.max_diff_dbfs = checked->diff_db;
  out.frames = checked->frames;
  out.seconds = runtime::elapsed_s(began);
  out.plan_is_the_analysis = plan == planned->analysis->plan;
  return out;
}

// Splits interleaved samples into channels of doubles and measures them as they are, before any
// gain. The played readings are then worked out by adding the gain, not by measuring a second
// time.
model::PreviewSideMeasure measure_side(std::span<const float> samples, unsigned channels, double sample_rate,
                                double gain_db) {
  // At least one channel, or the division and the remainder below would be by zero.
  const std::size_t count = std::max(1u, channels);
  core::AudioBuffer buffer{std::vector<std::vector<double>>(count), sample_rate};
  // The extra one covers an uneven split: 7 samples in 2 channels reserve 4 each, and the first
  // channel takes 4.
  for (auto& channel : buffer.channels) channel.reserve(samples.size() / count + 1);
  for (std::size_t k = 0; k < samples.size(); ++k) buffer.channels[k % count].push_back(samples[k]);

  const core::analysis::BandAnalysis bands = core::analysis::band_analysis(buffer, 250.0, 2000.0);
  model::PreviewSideMeasure side;
  side.gain_db = gain_db;
  side.lufs_i = core::analysis::integrated_loudness(buffer.channels, sample_rate);
  side.band_rms_db = bands.rms_db;
  side.band_share_db = bands.share_db;
  // A gain in dB moves a level by the same amount: -14 LUFS with a gain of -2 dB plays at -16.
  // When no loudness was found, the played one stays unset too.
  if (side.lufs_i) side.played_lufs_i = *side.lufs_i + gain_db;
  for (std::size_t b = 0; b < 3; ++b) side.played_band_rms_db[b] = bands.rms_db[b] + gain_db;
  return side;
}

// Renders through the same preview_pcm call as render_preview, then reads figures off the result
// instead of packing it.
core::Result<model::PreviewMeasureJson> measure_preview(const model::AppHandle& app) {
  auto planned = copy_planned(*app.state);
  if (!planned) return std::unexpected(planned.error());
  const core::chain::Plan& plan = planned->replan->plan;
  auto pcm = engine::preview_pcm(*planned->loaded, *planned->analysis, plan, planned->start, planned->end,
                                 planned->attenuate, planned->replan->predicted_lufs);
  if (!pcm) return core::fail(pcm.error().message());

  model::PreviewMeasureJson out;
  out.target_line = engine::describe_target(plan.target, planned->profile);
  out.attenuate = planned->attenuate;
  out.frames = pcm->frames;
  out.sample_rate = pcm->sample_rate;
  if (plan.multiband) out.band_gain_db = plan.multiband->gains_db;
  double sum = 0.0;
  // Each sample is widened before it is squared, so the products and the sum keep double
  // precision.
  for (float x : pcm->master) {
    const double wide = x;
    sum += wide * wide;
  }
  out.master_sum_sq = sum;
  out.input = commands::measure_side(pcm->source, pcm->channels, pcm->sample_rate, pcm->source_gain_db);
  out.master = measure_side(pcm->master, pcm->channels, pcm->sample_rate, pcm->master_gain_db);
  return out;
}

}  // namespace tarvik::app::commands
