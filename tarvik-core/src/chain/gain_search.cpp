#include "tarvik/core/chain/gain_search.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <stdexcept>

#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/progress.hpp"
#include "tarvik/core/chain/render_report.hpp"
#include "tarvik/core/chain/shaped_stream.hpp"
#include "tarvik/core/chain/trace_cache.hpp"

namespace tarvik::core::chain::preview {

namespace {

double chosen_gain(const std::vector<GainCandidate>& candidates, double g0, const GainSearchInput& input) {
  if (const auto near = nearest_candidate(candidates, input.target_lufs, reach_tolerance_lu)) return near->gain_db;
  if (input.has_clipper) {
    if (const auto any = nearest_candidate(candidates, input.target_lufs, INFINITY)) return any->gain_db;
  }
  return g0;
}

// The first pass's own (gain, loudness) and those predicted from its trace,
// searched toward the target; then the gain chosen among them: the nearest
// within the reach tolerance, else (with a clipper, which may not reach) the
// nearest of all, else the first pass's.
// `predict(g)` is the loudness predicted at the gain g.
template <class Predict>
double choose_gain(GainSearch& out, double g0, double l1, const GainSearchInput& input, Predict predict) {
  const double t = input.target_lufs;
  out.candidates.push_back({g0, l1});
  while (const std::optional<double> g = next_gain_db(out.candidates, t)) {
    const std::optional<double> p = predict(*g);
    if (!p) break;
    out.candidates.push_back({*g, *p});
  }
  return chosen_gain(out.candidates, g0, input);
}

// The master is the first pass's output again: its loudness and checkpoints
// (a traced pass counts its peaks differently from a plain one) are kept.
void keep_first_pass(GainSearch& out, std::optional<double> l1, std::vector<dsp::Limiter>& first_states,
                     std::vector<dsp::Limiter>* limiter_states) {
  if (limiter_states != nullptr) *limiter_states = std::move(first_states);
  out.lufs = l1;
  out.gain_choice = 1;
}

GainSearch settled(GainSearch out, double chosen, double target_lufs) {
  out.gain_db = chosen;
  out.reached = out.lufs && std::fabs(*out.lufs - target_lufs) <= reach_tolerance_lu;
  return out;
}

}  // namespace

GainSearch search_gain(const AudioBuffer& shaped, const GainSearchInput& input,
                       std::vector<dsp::Limiter>* limiter_states, AnalysisProgress* progress) {
  const double t = input.target_lufs;
  if (progress != nullptr) progress->set_stage(ProgressStage::Measuring);
  GainSearch out;
  const unsigned threads = input.threads;
  // With threads to spare, the first pass's memory is made ready while the
  // loudness is measured.
  std::future<PassRoom> room;
  if (threads > 1 && !input.room) {
    room = std::async(std::launch::async, [&] {
      return pass_room(shaped.channels.size(), shaped.len(),
                       shaped.len() + dsp::limiter_latency(shaped.sample_rate, input.lookahead_ms));
    });
  }
  const std::optional<double> l0 = input.shaped_lufs
                                       ? *input.shaped_lufs
                                       : analysis::integrated_loudness(shaped.channels, shaped.sample_rate, threads);
  if (!l0) {
    // Nothing to aim with: the limiter alone at 0 dB.
    out.channels = limiter_pass(shaped, false, limiter_states, progress, input.ceiling_dbtp, 0.0, input.lookahead_ms)
                       .channels;
    return out;
  }

  const double g0 = t - *l0;
  // With threads to spare, the cache's part that reads the shaped signal
  // alone is made beside the first pass (joined before this returns, also
  // when something throws).
  std::future<TraceCache> signal_part;
  if (threads > 1 && input.keep_cache) {
    signal_part = std::async(std::launch::async, [&] {
      return trace_cache_of_signal(shaped.channels, shaped.sample_rate, input.band_edges_hz, 2);
    });
  }
  std::vector<dsp::Limiter> first_states;
  LimiterPass first = traced_limiter_pass(shaped, limiter_states != nullptr ? &first_states : nullptr, progress,
                                          input.ceiling_dbtp, g0, input.lookahead_ms, threads,
                                          room.valid() ? room.get() : (input.room ? std::move(*input.room) : PassRoom{}),
                                          threads > 1);
  if (progress != nullptr) progress->set_stage(ProgressStage::ChoosingGain);
  const std::optional<double> l1 =
      first.lufs ? *first.lufs : analysis::integrated_loudness(first.channels, shaped.sample_rate, threads);

  const auto predict = [&](double g) {
    return predict_with(shaped.channels, *first.trace, g0, input.ceiling_dbtp, input.lookahead_ms, shaped.sample_rate,
                        g);
  };
  const double chosen =
      first.trace && l1 ? choose_gain(out, g0, *l1, input, predict) : chosen_gain(out.candidates, g0, input);

  // The cache takes the trace rounded to 32-bit floats: the rounding is
  // made first, so that the 64-bit trace is gone before the cache's copy of
  // the signal and the second render are made.
  const auto cache = [&](std::vector<float> entries) {
    if (!signal_part.valid()) {
      return make_trace_cache(shaped.channels, shaped.sample_rate, std::move(entries), out.candidates.front(),
                              input.band_edges_hz);
    }
    TraceCache made = signal_part.get();
    made.trace = std::move(entries);
    made.gain_db = out.candidates.front().gain_db;
    made.measured = out.candidates.front();
    return made;
  };
  // Without a cache the rounded trace has no reader.
  const bool caching = input.keep_cache && !out.candidates.empty();
  std::vector<float> entries;
  if (caching) entries.assign(first.trace->begin(), first.trace->end());
  first.trace.reset();

  if (chosen != g0) {
    first_states = {};
    // The cache reads the shaped signal and the rounded trace only: it is
    // made beside the second render (joined before this returns, also when
    // the render throws).
    std::future<TraceCache> cached;
    // (With threads, its signal part is already under way.)
    if (caching && !signal_part.valid()) {
      cached = std::async(std::launch::async, cache, std::move(entries));
    }
    // The first render is dropped; its memory takes the second.
    LimiterPass again = limiter_pass_ahead(std::move(first.channels), shaped, limiter_states, progress,
                                           input.ceiling_dbtp, chosen, input.lookahead_ms, threads, threads > 1);
    out.channels = std::move(again.channels);
    out.lufs = again.lufs ? *again.lufs : analysis::integrated_loudness(out.channels, shaped.sample_rate, threads);
    out.gain_choice = 2;
    if (cached.valid()) {
      out.trace = cached.get();
    } else if (caching) {
      out.trace = cache(std::move(entries));
    }
  } else {
    if (caching) out.trace = cache(std::move(entries));
    out.channels = std::move(first.channels);
    keep_first_pass(out, l1, first_states, limiter_states);
  }
  return settled(std::move(out), chosen, t);
}

GainSearch search_gain_consuming(AudioBuffer shaped, const GainSearchInput& input,
                                 std::vector<dsp::Limiter>* limiter_states, AnalysisProgress* progress) {
  const bool one_length =
      std::ranges::all_of(shaped.channels, [&](const auto& c) { return c.size() == shaped.len(); });
  if (!one_length || (!input.keep_cache && input.threads > 1)) return search_gain(shaped, input, limiter_states, progress);
  const unsigned threads = std::max(1u, input.threads);
  const double t = input.target_lufs;
  if (progress != nullptr) progress->set_stage(ProgressStage::Measuring);
  GainSearch out;
  const std::optional<double> l0 = input.shaped_lufs
                                       ? *input.shaped_lufs
                                       : analysis::integrated_loudness(shaped.channels, shaped.sample_rate, threads);
  if (!l0) {
    out.channels = limiter_pass_in_place(std::move(shaped), limiter_states, progress, input.ceiling_dbtp, 0.0,
                                         input.lookahead_ms);
    return out;
  }

  // The first pass keeps only its trace and its loudness: the master is
  // rendered once the gain is chosen, over the shaped signal itself, so that
  // the shaped signal is the one whole signal held. A cache takes the
  // pass's entries as they come, already rounded, and its 32-bit copy of
  // the signal (made beside the pass when threads allow; joined before
  // this returns, also when the pass throws).
  const double g0 = t - *l0;
  // With a writer the cache's 32-bit signal goes out a piece at a time as
  // it is made (none: a write failed, and it is made in memory after all).
  const auto signal_of = [&](unsigned on) -> std::optional<TraceCache> {
    if (input.cache_writer != nullptr) {
      return trace_cache_of_signal_written(shaped.channels, shaped.sample_rate, input.band_edges_hz, on,
                                           *input.cache_writer);
    }
    return trace_cache_of_signal(shaped.channels, shaped.sample_rate, input.band_edges_hz, on);
  };
  std::future<std::optional<TraceCache>> signal_part;
  if (input.keep_cache && threads > 1) signal_part = std::async(std::launch::async, [&] { return signal_of(2); });
  // With a writer the pass's entries go out a block at a time too; without
  // one they are held.
  const CacheWriter* writer = input.keep_cache ? input.cache_writer : nullptr;
  std::vector<float> entries;
  std::optional<EntriesWritten> written;
  if (writer != nullptr) written.emplace(*writer);
  std::vector<dsp::Limiter> first_states;
  std::vector<dsp::Limiter>* first_checkpoints = limiter_states != nullptr ? &first_states : nullptr;
  LimiterPass first =
      written ? traced_limiter_measure(shaped, first_checkpoints, progress, input.ceiling_dbtp, g0,
                                       input.lookahead_ms, TraceTaker(std::ref(*written)))
              : traced_limiter_measure(shaped, first_checkpoints, progress, input.ceiling_dbtp, g0,
                                       input.lookahead_ms, input.keep_cache ? &entries : nullptr);
  if (progress != nullptr) progress->set_stage(ProgressStage::ChoosingGain);
  const std::optional<double> l1 = *first.lufs;
  // The trace is not held beside the shaped signal in 64 bits: each
  // prediction makes it again, which costs a pass's peak estimates, and
  // only when the first pass missed the target.
  const auto predict = [&](double g) {
    return predict_made_again(shaped.channels, *first.trace, g0, input.ceiling_dbtp, input.lookahead_ms,
                              shaped.sample_rate, g, input.predict_threads);
  };
  const double chosen = l1 ? choose_gain(out, g0, *l1, input, predict) : chosen_gain(out.candidates, g0, input);
  first.trace.reset();

  if (input.keep_cache && !out.candidates.empty()) {
    std::optional<TraceCache> part = signal_part.valid() ? signal_part.get() : signal_of(1);
    if (part && written) {
      part->stored = written->stored();
      if (!part->stored) part.reset();  // a write failed: the cache is made in memory after all
    }
    TraceCache made = part ? std::move(*part)
                           : trace_cache_of_signal(shaped.channels, shaped.sample_rate, input.band_edges_hz, 1);
    if (!made.stored) {
      // Entries that went to a writer are made again, by the same pass.
      if (written) {
        traced_limiter_measure(shaped, nullptr, nullptr, input.ceiling_dbtp, g0, input.lookahead_ms, &entries);
      }
      made.trace = std::move(entries);
    }
    made.gain_db = out.candidates.front().gain_db;
    made.measured = out.candidates.front();
    out.trace = std::move(made);
  }
  entries = std::vector<float>();
  if (signal_part.valid()) signal_part = {};

  const double sample_rate = shaped.sample_rate;
  if (chosen != g0) {
    first_states = {};
    out.channels = limiter_pass_in_place(std::move(shaped), limiter_states, progress, input.ceiling_dbtp, chosen,
                                         input.lookahead_ms);
    out.lufs = analysis::integrated_loudness(out.channels, sample_rate, threads);
    out.gain_choice = 2;
  } else {
    // The first pass's output again, to the bit; its checkpoints (a traced
    // pass counts its peaks differently) are the ones kept, and the render
    // shows no progress of its own.
    out.channels = limiter_pass_in_place(std::move(shaped), nullptr, nullptr, input.ceiling_dbtp, g0,
                                         input.lookahead_ms);
    keep_first_pass(out, l1, first_states, limiter_states);
  }
  return settled(std::move(out), chosen, t);
}

GainSearch search_gain_streamed(const std::function<std::unique_ptr<ShapedStream>()>& shaped,
                                const GainSearchInput& input, std::vector<dsp::Limiter>* limiter_states,
                                AnalysisProgress* progress, const MasterTaker& take,
                                const MasterTaker& master_pass) {
  if (input.keep_cache) throw std::invalid_argument("a streamed gain search makes no prediction cache");
  if (!input.shaped_lufs) throw std::invalid_argument("a streamed gain search needs the shaped signal's loudness");
  const double t = input.target_lufs;
  if (progress != nullptr) progress->set_stage(ProgressStage::Measuring);
  GainSearch out;
  // A render whose loudness has no reader does not measure it: the
  // measure runs on the thread that hands the master on. Only a render the
  // search makes anyway is handed to `master_pass`.
  const auto render = [&](double gain_db, std::vector<dsp::Limiter>* states, AnalysisProgress* shown, bool measured,
                          bool made_anyway) -> std::optional<double> {
    const std::unique_ptr<ShapedStream> stream = shaped();
    // The master's loudness measured as it is handed on.
    std::optional<analysis::BlockEnergies> loudness;
    if (measured) loudness.emplace(stream->channels(), stream->sample_rate());
    limiter_pass_streamed(*stream, states, shown, input.ceiling_dbtp, gain_db, input.lookahead_ms,
                          [&](const std::vector<std::vector<double>>& block, std::size_t skip, std::size_t at,
                              std::size_t count) {
                            if (loudness) loudness->push_frames(block, skip, count);
                            if (take) take(block, skip, at, count);
                            if (made_anyway && master_pass) master_pass(block, skip, at, count);
                          });
    return loudness ? loudness->integrated() : std::nullopt;
  };
  const std::optional<double> l0 = *input.shaped_lufs;
  if (!l0) {
    render(0.0, limiter_states, progress, false, true);
    return out;
  }

  // Each pass reads the shaped signal made again from its checkpoints: the
  // first keeps only its trace's tail and its loudness, each prediction
  // makes the trace again, and the master is rendered once the gain is
  // chosen.
  const double g0 = t - *l0;
  std::vector<dsp::Limiter> first_states;
  LimiterPass first = [&] {
    const std::unique_ptr<ShapedStream> stream = shaped();
    return traced_limiter_measure(*stream, limiter_states != nullptr ? &first_states : nullptr, progress,
                                  input.ceiling_dbtp, g0, input.lookahead_ms);
  }();
  if (progress != nullptr) progress->set_stage(ProgressStage::ChoosingGain);
  const std::optional<double> l1 = *first.lufs;
  const auto predict = [&](double g) {
    const std::unique_ptr<ShapedStream> stream = shaped();
    return predict_made_again(*stream, *first.trace, g0, input.ceiling_dbtp, input.lookahead_ms, g,
                              input.predict_threads);
  };
  const double chosen = l1 ? choose_gain(out, g0, *l1, input, predict) : chosen_gain(out.candidates, g0, input);
  first.trace.reset();

  if (chosen != g0) {
    first_states = {};
    if (input.render_searched || take || master_pass) out.lufs = render(chosen, limiter_states, progress, true, true);
    out.gain_choice = 2;
  } else {
    // The first pass's output again, to the bit; its checkpoints are the
    // ones kept, and the render shows no progress of its own. Without a
    // taker nothing reads it: the shaped signal is not made again for it.
    if (take) render(g0, nullptr, nullptr, false, false);
    keep_first_pass(out, l1, first_states, limiter_states);
  }
  return settled(std::move(out), chosen, t);
}

}  // namespace tarvik::core::chain::preview
