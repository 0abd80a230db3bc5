#include "tarvik/app/engine/float_make.hpp"

#include <algorithm>
#include <array>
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

// Frames `at` to `at + count` of every channel of `into`, from `block`'s
// frames `skip` on.
void place(core::AudioBuffer& into, const std::vector<std::vector<double>>& block, std::size_t skip, std::size_t at,
           std::size_t count) {
  for (std::size_t c = 0; c < into.channels.size(); ++c) {
    std::copy_n(block[c].begin() + static_cast<std::ptrdiff_t>(skip), count,
                into.channels[c].begin() + static_cast<std::ptrdiff_t>(at));
  }
}

unsigned shaping_threads(unsigned threads) {
  return threads != 0 ? threads : std::clamp(runtime::available_cores(), 1u, 8u);
}

}  // namespace

std::pair<core::AudioBuffer, chain::Analysis> analyse_floats(const core::FloatSource& source,
                                                             const core::chain::Target& target,
                                                             chain::AnalysisProgress* progress) {
  // Each channel sized on its own: a channel given as the pattern of the
  // others would be held once more while they are copied from it.
  core::AudioBuffer master{std::vector<std::vector<double>>(source.channels.size()), source.sample_rate};
  for (auto& channel : master.channels) channel.resize(source.len());
  chain::Analysis analysis = chain::analyse_floats(
      source, target, limiter_lookahead_ms, progress,
      [&master](const std::vector<std::vector<double>>& block, std::size_t skip, std::size_t at, std::size_t count) {
        place(master, block, skip, at, count);
      });
  return {std::move(master), std::move(analysis)};
}

void add_prediction_cache(chain::Analysis& analysis, core::FloatSource source, unsigned threads) {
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

  // Every channel's K-weighted spectrum from one stream of the shaped
  // signal, which also fills the 32-bit copy of every channel: the shaped
  // signal is never held whole.
  chain::TraceCache cache;
  cache.channels.assign(channels, {});
  for (auto& channel : cache.channels) channel.reserve(frames);
  {
    const std::unique_ptr<chain::ShapedStream> shaped = stream();
    std::span<const std::vector<double>> block;
    std::size_t served = 0;  // frames of `block` handed on
    const auto next_block = [&] {
      block = shaped->next();
      served = 0;
      for (std::size_t k = 0; k < block.size(); ++k)
        cache.channels[k].insert(cache.channels[k].end(), block[k].begin(), block[k].end());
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
  // over the shaped signal made once more; the source goes after it.
  const core::chain::GainCandidate& measured = candidates.front();
  {
    const std::unique_ptr<chain::ShapedStream> shaped = stream();
    core::chain::traced_limiter_measure(*shaped, nullptr, nullptr, plan.target.ceiling_dbtp, measured.gain_db,
                                        plan.lookahead_ms, &cache.trace);
  }
  source = {};
  cache.gain_db = measured.gain_db;
  cache.measured = measured;
  analysis.trace = std::move(cache);
}

}  // namespace tarvik::app::engine
