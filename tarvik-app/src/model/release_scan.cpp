#include "tarvik/app/model/release_scan.hpp"

#include <algorithm>

#include "tarvik/app/engine/targets.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/app/runtime/round_threads.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace tarvik::app::model {

std::optional<release::Landing> TrackLandings::landing(double level) const {
  core::chain::Target at = target;
  at.lufs_i = level;
  const auto replanned = core::chain::preview::replan(*analysis, at);
  if (!replanned) return std::nullopt;
  return release::Landing{replanned->predicted_lufs, replanned->provisional};
}

double TrackLandings::predict(double level) const {
  const auto found = landing(level);
  return found ? found->value : level;
}

ScanOutcome ScanInputs::run() const { return run(runtime::available_cores()); }

ScanOutcome ScanInputs::run(std::size_t threads) const {
  // Each level a track is asked at is re-planned once: the chosen level's
  // predictions below reuse the scan's own answers.
  std::vector<release::Remembered> remembered;
  remembered.reserve(landings.size());
  for (const TrackLandings& track : landings) remembered.emplace_back(track);
  std::vector<release::ScanTrack> at_rest;
  at_rest.reserve(landings.size());
  for (const release::Remembered& track : remembered) at_rest.push_back(release::ScanTrack{track, 0.0});

  // Before each level the scan evaluates, every track's re-plan there runs at
  // once, one track per thread; the evaluation then reads the remembered
  // answers in list order, so the level, the spread and the mean are the bits
  // one thread gets. Track k's memory is only ever filled by one thread.
  runtime::RoundThreads pool(std::max(landings.size(), adjusted.size()), threads);
  const auto ask_every_track = [&](double level) {
    pool.run([&](std::size_t k) {
      if (k < at_rest.size()) (void)at_rest[k].landings.landing(level + at_rest[k].offset);
    });
  };
  ScanOutcome outcome{release::scan_release_target(at_rest, asked, ask_every_track),
                      std::vector<std::optional<double>>(tracks)};
  const double level = outcome.scan.level;
  for (std::size_t k = 0; k < at_rest.size(); ++k)
    if (indices[k] < tracks) outcome.predicted[indices[k]] = at_rest[k].predict(level);
  std::vector<std::optional<double>> own(adjusted.size());
  pool.run([&](std::size_t k) {
    if (k < adjusted.size())
      own[k] = release::ScanTrack{adjusted[k].landings, adjusted[k].offset_db}.predict(level);
  });
  for (std::size_t k = 0; k < adjusted.size(); ++k)
    if (adjusted[k].index < tracks) outcome.predicted[adjusted[k].index] = own[k];
  return outcome;
}

std::optional<ScanInputs> Model::scan_inputs() const {
  const auto base = target_base();
  if (!base) return std::nullopt;
  ScanInputs inputs;
  inputs.asked = base->lufs_i;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const TrackEntry& track = tracks[i];
    if (!track.analysis || !track.base_target) continue;
    inputs.landings.emplace_back(*track.base_target, track.analysis);
    inputs.indices.push_back(i);
    if (track.controls.moved())
      inputs.adjusted.push_back(AdjustedLanding{
          TrackLandings(engine::controls_target(*track.base_target, track.controls), track.analysis), i,
          track.controls.loudness_db});
  }
  if (inputs.landings.empty()) return std::nullopt;
  inputs.tracks = tracks.size();
  return inputs;
}

std::optional<ScanOutcome> Model::compute_scan() const {
  const auto inputs = scan_inputs();
  if (!inputs) return std::nullopt;
  return inputs->run();
}

}  // namespace tarvik::app::model
