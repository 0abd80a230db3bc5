#include "tarvik/app/engine/float_make.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/runtime/pool.hpp"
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
  core::AudioBuffer master{std::vector<std::vector<double>>(source.channels.size(), std::vector<double>(source.len())),
                           source.sample_rate};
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
  // The shaped signal the first limiter pass read, in 64 bits: its band
  // energies are summed from its own samples, not from their 32-bit copy.
  core::AudioBuffer shaped{std::vector<std::vector<double>>(source.channels.size()), source.sample_rate};
  for (auto& channel : shaped.channels) channel.reserve(source.len());
  {
    chain::ShapedStream stream(chain::source_of(source), plan, analysis.checkpoints, shaping_threads(threads));
    for (auto block = stream.next(); !block.empty(); block = stream.next()) {
      for (std::size_t c = 0; c < block.size(); ++c)
        shaped.channels[c].insert(shaped.channels[c].end(), block[c].begin(), block[c].end());
    }
  }
  source = {};
  // The edges the gain search gives the cache: the multiband stage's, else
  // the search's own.
  std::array<double, 2> edges = chain::GainSearchInput{}.band_edges_hz;
  if (plan.multiband) edges = plan.multiband->edges;
  core::chain::preview::TraceCache cache =
      chain::trace_cache_of_signal(shaped.channels, shaped.sample_rate, edges, 2);
  // The first pass ran at the open-loop gain, the first candidate's.
  const core::chain::GainCandidate& measured = candidates.front();
  std::vector<float> entries;
  core::chain::traced_limiter_measure(shaped, nullptr, nullptr, plan.target.ceiling_dbtp, measured.gain_db,
                                      plan.lookahead_ms, &entries);
  shaped = {};
  cache.trace = std::move(entries);
  cache.gain_db = measured.gain_db;
  cache.measured = measured;
  analysis.trace = std::move(cache);
}

}  // namespace tarvik::app::engine
