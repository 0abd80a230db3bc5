#pragma once
// The loudness gain in front of the limiter: one traced limiter pass at the
// open-loop gain, a short secant search whose further points are predicted
// from that pass's trace instead of rendered, and at most one more render at
// the chosen gain.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/planner.hpp"
#include "tarvik/core/chain/trace_cache.hpp"
#include "tarvik/core/dsp/limiter.hpp"

namespace tarvik::core::chain::preview {

struct AnalysisProgress;
class ShapedStream;

struct GainSearchInput {
  double target_lufs = 0.0;        // LUFS
  double ceiling_dbtp = 0.0;       // dBTP
  double lookahead_ms = 0.0;       // ms
  bool has_clipper = false;        // the plan clips: a miss still takes the nearest candidate
  std::array<double, 2> band_edges_hz{250.0, 2000.0};  // of the cache's band energies
  // Threads the search may use (1: the calling thread alone); the result is
  // the same to the bit with any number.
  unsigned threads = 1;
  // Threads a prediction whose trace is made again may use, where the search
  // itself runs on one thread (search_gain_consuming); the result is the
  // same to the bit with any number.
  unsigned predict_threads = 1;
  // The shaped signal's integrated loudness when already measured (as
  // integrated_loudness gives it); else the search measures it.
  std::optional<std::optional<double>> shaped_lufs;
  // Memory for the first pass already made ready (see `pass_room`); with
  // several threads and none given, the search makes it.
  std::optional<PassRoom> room;
  // Off for a caller that never predicts again (no replan): no prediction
  // cache is made (`trace` absent), and the master, the candidates and the
  // gain are the same to the bit.
  bool keep_cache = true;
  // Where a kept cache's values go as they are made (search_gain_consuming),
  // so that they are not held beside the shaped signal and the master: the
  // cache then comes back stored (`TraceCache::stored`). Where a write fails
  // the cache is made in memory as without one. None: in memory.
  const CacheWriter* cache_writer = nullptr;
  // Off for a streamed search whose caller renders the master itself and
  // measures it: the render at a searched gain (one that is not the first
  // pass's) is not made when nothing takes it, and what it would give is
  // left absent: the loudness (`lufs`, so `reached` is false) and the
  // limiter checkpoints. The gain, the candidates and `gain_choice` are the
  // same to the bit.
  bool render_searched = true;
};

struct GainSearch {
  std::optional<double> lufs;             // loudness of the master, LUFS
  std::vector<GainCandidate> candidates;  // the first measured, the rest predicted
  double gain_db = 0.0;                   // the gain the master was rendered with
  unsigned gain_choice = 1;               // 1 open-loop render, 2 rendered again
  bool reached = false;
  std::vector<std::vector<double>> channels;  // the master
  std::optional<TraceCache> trace;
};

// Searches the gain for `shaped` (the signal after the shaping stages). The
// limiter checkpoints of the pass that made the master go into
// `limiter_states` when given; progress shows "measuring the file", the
// limiter passes and "choosing the gain".
GainSearch search_gain(const AudioBuffer& shaped, const GainSearchInput& input,
                       std::vector<dsp::Limiter>* limiter_states, AnalysisProgress* progress);

// As `search_gain` over a shaped signal the caller gives up: the first pass
// keeps no render and the master is rendered into the shaped signal's own
// memory (the same result, cache included, to the bit). A cache's trace is
// kept only in 32 bits and its signal copy made before the master takes the
// shaped signal's place; `threads` serve the loudness measurements and the
// cache's signal copy. Without a cache and with several threads, or with
// channels of different lengths, `search_gain` itself.
GainSearch search_gain_consuming(AudioBuffer shaped, const GainSearchInput& input,
                                 std::vector<dsp::Limiter>* limiter_states, AnalysisProgress* progress);

// As `search_gain_consuming` without a cache (`keep_cache` off) and with the
// shaped signal's loudness given (`shaped_lufs`), over the shaped signal made
// again by `shaped()` for each pass (a fresh stream each call), never held
// whole: the master is handed to `take` as it is made (when given) and
// `channels` stays empty; the same gain, candidates, loudness and
// checkpoints, to the bit. `master_pass`, when given, is handed the master
// as it is made when the search renders it anyway: at the chosen gain when
// that is not the first pass's (`gain_choice` 2), or at 0 dB when there is
// nothing to aim with. It is handed nothing when the first pass's gain is
// kept: that pass is made before the gain is known, and what a reader does
// with it would be wasted whenever the search renders again.
GainSearch search_gain_streamed(const std::function<std::unique_ptr<ShapedStream>()>& shaped,
                                const GainSearchInput& input, std::vector<dsp::Limiter>* limiter_states,
                                AnalysisProgress* progress, const MasterTaker& take,
                                const MasterTaker& master_pass = {});

}  // namespace tarvik::core::chain::preview
