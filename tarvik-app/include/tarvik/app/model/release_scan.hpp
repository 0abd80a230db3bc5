#pragma once
// The release level scan over the model's analysed tracks: each track's
// landing at a level is a re-plan of its stored analysis (no rendering), the
// inputs are copied out of the model under its lock, and the scan then runs
// without it.
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "tarvik/app/model/model.hpp"
#include "tarvik/app/release/scan.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/target.hpp"

namespace tarvik::app::model {

// Where one track lands: its target with the loudness moved to the asked
// level, re-planned on its analysis. Reads the shared analysis only.
struct TrackLandings final : release::Landings {
  TrackLandings(core::chain::Target track_target, std::shared_ptr<const core::chain::preview::Analysis> analysed)
      : target(std::move(track_target)), analysis(std::move(analysed)) {}

  core::chain::Target target;  // the track's target; its lufs_i is replaced by the level asked
  std::shared_ptr<const core::chain::preview::Analysis> analysis;

  // The re-plan's predicted loudness (LUFS) and provisional mark at `level`
  // (LUFS); none when the re-plan is refused.
  std::optional<release::Landing> landing(double level) const override;
  // The predicted loudness at `level`, or `level` itself when the re-plan is
  // refused. (The scan's own optional `Landings::predict` is hidden here.)
  double predict(double level) const;
};

// One analysed track whose controls are moved, predicted on its own target.
struct AdjustedLanding {
  TrackLandings landings;  // built on the track's own target (base target and controls)
  std::size_t index = 0;   // the track's place in the list
  double offset_db = 0.0;  // its loudness control, dB
};

// The scan and, per track of the list, its predicted landing (LUFS) at the
// chosen level: none for tracks not analysed or without a landing.
struct ScanOutcome {
  release::Scan scan;
  std::vector<std::optional<double>> predicted;
};

// What the scan needs, copied out of the model.
struct ScanInputs {
  std::vector<TrackLandings> landings;   // one per analysed track, on its base target
  std::vector<std::size_t> indices;      // the list index of each of those
  std::vector<AdjustedLanding> adjusted;  // the analysed tracks whose controls are moved
  double asked = 0.0;                    // LUFS: the base target's loudness
  std::size_t tracks = 0;                // the track count

  // Chooses the release level from the tracks at rest, then predicts every
  // track's landing there (with its own loudness offset, tone and match when
  // its controls are moved). Runs many re-plans, the tracks of one level at
  // once on up to `runtime::available_cores()` threads (one per track), and
  // returns when they are done; takes no lock. The result is the same, bit
  // for bit, on any number of threads. A fault inside a re-plan is thrown
  // again on the calling thread.
  ScanOutcome run() const;
  // The same on at most `threads` threads, the caller's included (0 or 1:
  // on the caller's alone).
  ScanOutcome run(std::size_t threads) const;
};

}  // namespace tarvik::app::model
