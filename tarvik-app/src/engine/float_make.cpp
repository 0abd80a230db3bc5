#include "tarvik/app/engine/float_make.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/welch.hpp"
#include "tarvik/core/chain/float_analysis.hpp"
#include "tarvik/core/chain/gain_search.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/shaped_stream.hpp"
#include "tarvik/core/chain/trace_cache.hpp"

namespace tarvik::app::engine {

namespace chain = core::chain::preview;

namespace {

unsigned shaping_threads(unsigned threads) {
  return threads != 0 ? threads : std::clamp(runtime::available_cores(), 1u, 8u);
}

}  // namespace

std::pair<MasterShown, chain::Analysis> analyse_floats(const core::FloatSource& source,
                                                       const core::chain::Target& target,
                                                       chain::AnalysisProgress* progress) {
  const std::size_t channels = source.channels.size();
  const std::size_t frames = source.len();
  MeterBuilder meter(channels, frames, source.sample_rate);
  core::analysis::WaveformBuilder waveform(channels, source.sample_rate, frames);
  std::size_t next = 0;  // the frame the master goes on from
  double measuring_s = 0.0;
  chain::Analysis analysis = chain::analyse_floats(
      source, target, limiter_lookahead_ms, progress,
      [&](const std::vector<std::vector<double>>& block, std::size_t skip, std::size_t at, std::size_t count) {
        // The measures read the master in order, each frame once.
        if (at != next || at + count > frames) throw std::logic_error("analyse_floats: a master handed on out of order");
        const auto began = std::chrono::steady_clock::now();
        meter.add(block, skip, count);
        waveform.push(block, skip, count);
        next = at + count;
        measuring_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      });
  if (next != frames) throw std::logic_error("analyse_floats: a master handed on short of its length");
  MasterShown shown;
  shown.lufs = meter.integrated_lufs();
  shown.meter = std::move(meter).finish();
  shown.waveform = waveform.finish();
  shown.measured_s = measuring_s;
  return {std::move(shown), std::move(analysis)};
}

void add_prediction_cache(chain::Analysis& analysis, core::FloatSource source, unsigned threads,
                          const chain::CacheWriter* writer) {
  const std::vector<core::chain::GainCandidate>& candidates = analysis.report.candidates;
  if (candidates.empty()) return;
  const core::chain::Plan& plan = analysis.plan;
  const std::size_t channels = source.channels.size();
  const std::size_t frames = source.len();
  const double rate = source.sample_rate;
  const auto stream = [&] {
    return std::make_unique<chain::ShapedStream>(chain::source_of(source), plan, analysis.checkpoints,
                                                 shaping_threads(threads));
  };
  // The edges the gain search gives the cache: the multiband stage's, else
  // the search's own.
  std::array<double, 2> edges = chain::GainSearchInput{}.band_edges_hz;
  if (plan.multiband) edges = plan.multiband->edges;

  chain::TraceCache cache;
  const auto room_for_copy = [&] {
    cache.channels.assign(channels, {});
    for (auto& channel : cache.channels) channel.reserve(frames);
  };
  // The next block of the shaped signal onto the copy held.
  const auto hold = [&](std::span<const std::vector<double>> block) {
    for (std::size_t k = 0; k < block.size(); ++k)
      cache.channels[k].insert(cache.channels[k].end(), block[k].begin(), block[k].end());
  };
  bool writing = writer != nullptr;  // every write so far taken
  {
    // Every channel's K-weighted spectrum from one stream of the shaped
    // signal, which also hands on its 32-bit copy (to the writer, else into
    // memory): the shaped signal is never held whole.
    const std::unique_ptr<chain::ShapedStream> shaped = stream();
    if (writer == nullptr) room_for_copy();
    std::span<const std::vector<double>> block;
    std::size_t served = 0;   // frames of `block` handed on
    std::size_t at = 0;       // the frame `block` starts at
    std::vector<float> rounded;
    const auto next_block = [&] {
      at += block.empty() ? 0 : block[0].size();
      block = shaped->next();
      served = 0;
      if (writer == nullptr) hold(block);
      for (std::size_t k = 0; writing && k < block.size(); ++k) {
        rounded.assign(block[k].begin(), block[k].end());
        writing = writer->signal(k, at, rounded);
      }
      return !block.empty();
    };
    std::vector<core::analysis::KWeighting> filters(channels, core::analysis::KWeighting(rate));
    const std::vector<core::analysis::WelchSpectrum> spectra = core::analysis::welch_psd_streamed(
        frames, core::analysis::welch_segment, rate, channels, [&](std::span<const std::span<double>> into) {
          const std::size_t count = into.empty() ? 0 : into[0].size();
          for (std::size_t i = 0; i < count; ++i) {
            if (served == (block.empty() ? 0 : block[0].size()) && !next_block()) {
              throw std::logic_error("a shaped stream ended before its length");
            }
            for (std::size_t c = 0; c < channels; ++c) into[c][i] = filters[c].process_sample(block[c][served]);
            ++served;
          }
        });
    // The frames the spectra did not ask for, into the copy.
    while (next_block()) {
    }
    cache.band_energy = {0.0, 0.0, 0.0};
    // Summed as the cache of the whole signal sums them: channel by channel,
    // bin by bin.
    for (const core::analysis::WelchSpectrum& spectrum : spectra) {
      for (std::size_t b = 0; b < spectrum.psd.size(); ++b) {
        const double f = spectrum.freqs[b];
        cache.band_energy[f < edges[0] ? 0 : (f < edges[1] ? 1 : 2)] += spectrum.psd[b];
      }
    }
  }
  // The first pass's trace, at the open-loop gain (the first candidate's),
  // over the shaped signal made once more: to the writer as it is made,
  // else held. The source goes after it (and after the copy is held, where
  // a write failed).
  const core::chain::GainCandidate& measured = candidates.front();
  const auto trace_pass = [&](const core::chain::TraceTaker* take) {
    const std::unique_ptr<chain::ShapedStream> shaped = stream();
    if (take != nullptr) {
      core::chain::traced_limiter_measure(*shaped, nullptr, nullptr, plan.target.ceiling_dbtp, measured.gain_db,
                                          plan.lookahead_ms, *take);
    } else {
      core::chain::traced_limiter_measure(*shaped, nullptr, nullptr, plan.target.ceiling_dbtp, measured.gain_db,
                                          plan.lookahead_ms, &cache.trace);
    }
  };
  if (writing) {
    chain::EntriesWritten written{*writer};
    const core::chain::TraceTaker take = std::ref(written);
    trace_pass(&take);
    cache.stored = written.stored();
  }
  if (!cache.stored) {
    trace_pass(nullptr);
    if (writer != nullptr) {
      // A write failed: the 32-bit copy is held after all, from a stream of
      // its own.
      room_for_copy();
      const std::unique_ptr<chain::ShapedStream> shaped = stream();
      for (auto block = shaped->next(); !block.empty(); block = shaped->next()) hold(block);
    }
  }
  source = {};
  cache.gain_db = measured.gain_db;
  cache.measured = measured;
  analysis.trace = std::move(cache);
}

}  // namespace tarvik::app::engine
