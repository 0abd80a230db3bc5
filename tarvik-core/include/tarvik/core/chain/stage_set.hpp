#pragma once
// StageSet: the previews' set of stages, built fresh from a plan or restored
// from an analysis' one-second checkpoints, rendering a range of frames
// through every stage at once with the stages' delays compensated.
#include <cstddef>
#include <optional>
#include <vector>

#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/recorder.hpp"
#include "tarvik/core/dsp/clipper.hpp"
#include "tarvik/core/dsp/eq.hpp"
#include "tarvik/core/dsp/limiter.hpp"
#include "tarvik/core/dsp/match_eq.hpp"
#include "tarvik/core/dsp/multiband.hpp"
#include "tarvik/core/dsp/width.hpp"

namespace tarvik::core::chain {
struct Plan;
}

namespace tarvik::core::chain::preview {

struct Analysis;

struct StageSet {
  std::optional<dsp::Clipper> clipper;
  std::optional<dsp::Multiband> multiband;
  dsp::Limiter limiter;
  std::optional<dsp::HighShelf> shelf;
  std::optional<dsp::MatchEq> match_eq;
  std::optional<dsp::LowBandWidth> width;
  double gain = 1.0;  // linear loudness gain

  // Every stage of `plan` freshly built for `channels` at `sample_rate` Hz.
  static StageSet from_plan(const Plan& plan, std::size_t channels, double sample_rate);
  // The stages of `plan` (at the analysis' rate) whose shaping stages
  // continue from checkpoint k of the analysis; a fresh limiter and gain.
  // For plans with the analysis' shaping.
  static StageSet restored_shaping(const Analysis& analysis, const Plan& plan, std::size_t channels, std::size_t k);
  // The same from checkpoints recorded at `sample_rate` Hz (entry k of each
  // list is taken for a stage of `plan` whose list holds one).
  static StageSet restored_shaping(const Recorder& checkpoints, double sample_rate, const Plan& plan,
                                   std::size_t channels, std::size_t k);
  // This set's shaping stages (built from `checkpoints`' plan) set to
  // checkpoint k, as `restored_shaping` sets them, keeping the scratch they
  // have grown; false, the set unchanged, when a stage present has no entry
  // k in its list. For a reader that restores stretch after stretch.
  bool reshape_at(const Recorder& checkpoints, std::size_t k);
  // The analysis' own stages at checkpoint k, the limiter included (fresh
  // where a list holds no entry k).
  static StageSet restored(const Analysis& analysis, std::size_t channels, std::size_t k);

  // Renders frames [from, to) of `audio` (the file, or a region of it whose
  // first frame is file frame `offset`); `end` is the end of the wanted
  // selection within `audio`, `total_frames` the file's length. Output frame
  // k is the master's frame from + k. The stages' tails are flushed when the
  // range reaches the end of the file or leaves too little run-out to push
  // the selection through both delays; then to − from frames come back,
  // otherwise the delays fewer. Requires from ≤ to ≤ the audio's length.
  // The shaping stages (the gain and the limiter left out) over `block` in
  // place: the multiband's delay removed, its tail appended first when
  // `flush`, so that `block`'s delay-many frames fewer come back (as many
  // when flushed). Block k of a shaped signal cut anywhere meets each stage
  // as the whole signal does: the same bits.
  void shape(std::vector<std::vector<double>>& block, bool flush);

  std::vector<std::vector<double>> run(Channels audio, std::size_t from, std::size_t to, std::size_t end,
                                       std::size_t offset, std::size_t total_frames);
};

}  // namespace tarvik::core::chain::preview
