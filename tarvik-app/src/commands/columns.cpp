/*
 * Thins a stored waveform to a bounded number of columns, each holding the lowest and highest
 * value of a run of neighbouring bins. One step is worked out from the bin count and used for
 * every channel, and the frames per bin grow by the same factor, so columns still map to frames.
 */
#include "tarvik/app/commands/columns.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvik::app::commands {

std::uint64_t column_step(std::uint64_t bins, std::size_t column_limit) {
  // A limit of 0 counts as 1, which keeps the division defined. The quotient is rounded up so that
  // the limit holds: 1000 bins at a limit of 300 give step 4 and 250 columns, where step 3 would
  // give 334.
  const std::uint64_t limit = std::max<std::uint64_t>(column_limit, 1);
  return std::max<std::uint64_t>(1, bins / limit + (bins % limit != 0 ? 1 : 0));
}

WaveformJson reduce_columns(const core::analysis::Waveform& waveform, std::uint64_t frames, std::size_t column_limit) {
  const std::uint64_t step = column_step(waveform.bins(), column_limit);
  WaveformJson out;
  out.frames = frames;
  out.frames_per_bin = waveform.frames_per_bin * step;
  out.channels.reserve(waveform.peaks.size());
  for (const auto& channel : waveform.peaks) {
    std::vector<std::pair<float, float>> columns;
    columns.reserve(channel.size() / step + 1);
    for (std::size_t start = 0; start < channel.size(); start += step) {
      // The last run may be shorter: 10 bins at step 4 make columns of 4, 4 and 2.
      const std::size_t end = std::min<std::size_t>(channel.size(), start + step);
      // fmin/fmax pass over a NaN operand.
      float lo = std::numeric_limits<float>::infinity();
      float hi = -std::numeric_limits<float>::infinity();
      for (std::size_t b = start; b < end; ++b) {
        lo = std::fmin(lo, channel[b].first);
        hi = std::fmax(hi, channel[b].second);
      }
      columns.emplace_back(lo, hi);
    }
    out.channels.push_back(std::move(columns));
  }
  out.bins = out.channels.empty() ? 0 : out.channels.front().size();
  return out;
}

}  // namespace tarvik::app::commands
