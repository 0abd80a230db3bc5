#include "tarvik/app/engine/float_master.hpp"

#include <algorithm>

#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/core/chain/float_analysis.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/shaped_stream.hpp"

namespace tarvik::app::engine {

StreamedMaster float_master(const core::FloatSource& source, const core::chain::Plan& plan,
                            const core::chain::preview::Recorder& checkpoints, double lookahead_ms, unsigned threads) {
  // More shaping threads than the limiter can take blocks from only hold
  // more stretches in the ring.
  const unsigned shaping = threads != 0 ? threads : std::clamp(runtime::available_cores(), 1u, 8u);
  const auto render = [&source, &plan, &checkpoints, lookahead_ms,
                       shaping](const MasterBlocks& take) -> core::Result<void> {
    core::chain::preview::ShapedStream shaped(core::chain::preview::source_of(source), plan, checkpoints, shaping);
    core::chain::limiter_pass_streamed(
        shaped, nullptr, nullptr, plan.target.ceiling_dbtp, plan.gain_db, lookahead_ms,
        [&take](const std::vector<std::vector<double>>& block, std::size_t skip, std::size_t, std::size_t count) {
          take(block, skip, count);
        });
    return {};
  };
  return StreamedMaster{render, source.channels.size(), source.len(), source.sample_rate};
}

core::chain::preview::Analysis analyse_floats_for_export(const core::FloatSource& source,
                                                         const core::chain::Target& target, double lookahead_ms,
                                                         const std::vector<double>& rates, bool checked,
                                                         MeasuredAhead& measured) {
  measured = {};
  // Unchecked, the export's own render is the only render of the master at
  // the searched gain: it measures the loudness and the conversions as it
  // writes them.
  if (!checked) {
    core::chain::preview::Analysis analysis =
        core::chain::preview::analyse_floats_unrendered(source, target, lookahead_ms);
    if (analysis.report.lufs) measured.lufs = analysis.report.lufs;
    return analysis;
  }
  std::optional<ConversionPeaks> peaks;
  if (!rates.empty() && source.len() > 0)
    peaks.emplace(source.channels.size(), source.len(), source.sample_rate, rates);
  const core::chain::MasterTaker master_pass =
      peaks ? core::chain::MasterTaker([&peaks](const std::vector<std::vector<double>>& block, std::size_t skip,
                                                std::size_t at, std::size_t count) { peaks->take(block, skip, at, count); })
            : core::chain::MasterTaker{};
  core::chain::preview::Analysis analysis =
      core::chain::preview::analyse_floats(source, target, lookahead_ms, nullptr, {}, master_pass);
  if (peaks) measured.conversions = peaks->finish();
  // A loudness the search measured is the master's, to the bit.
  if (analysis.report.lufs) measured.lufs = analysis.report.lufs;
  return analysis;
}

}  // namespace tarvik::app::engine
