#include "tarvik/core/analysis/momentary.hpp"

namespace tarvik::core::analysis {

MomentaryLoudnessMeter::MomentaryLoudnessMeter(std::size_t channels, double sample_rate) : sample_rate_(sample_rate) {
  const auto [block, hop] = block_geometry(sample_rate);
  if (block == 0 || hop == 0) return;
  block_ = block;
  hop_ = hop;
  channels_.assign(channels, Channel{KWeighting(sample_rate), std::vector<double>(block, 0.0), 0, {}});
}

void MomentaryLoudnessMeter::add(Channels stretch, std::size_t skip, std::size_t count) {
  if (hop_ == 0) return;
  // Each channel on its own (its filter, ring and blocks depend on it
  // alone); a block's squares summed from the oldest, from 0.0, as the
  // whole signal's blocks are summed.
  for (std::size_t c = 0; c < channels_.size() && c < stretch.size(); ++c) {
    Channel& ch = channels_[c];
    KWeighting filter = ch.filter;  // a local copy keeps the state in registers
    std::uint64_t frame = frames_;
    for (std::size_t i = skip; i < skip + count; ++i) {
      const double y = filter.process_sample(stretch[c][i]);
      ch.squares[ch.pos] = y * y;
      if (++ch.pos == block_) ch.pos = 0;
      ++frame;
      if (frame >= block_ && (frame - block_) % hop_ == 0) {
        double sum = 0.0;
        for (std::size_t k = ch.pos; k < block_; ++k) sum += ch.squares[k];
        for (std::size_t k = 0; k < ch.pos; ++k) sum += ch.squares[k];
        ch.energies.push_back(sum / static_cast<double>(block_));
      }
    }
    ch.filter = filter;
  }
  frames_ += count;
}

std::vector<std::optional<double>> MomentaryLoudnessMeter::lufs() const {
  std::vector<std::vector<double>> energies;
  energies.reserve(channels_.size());
  for (const Channel& ch : channels_) energies.push_back(ch.energies);
  return momentary_of_energies(energies, frames_, sample_rate_);
}

std::optional<double> MomentaryLoudnessMeter::integrated() const {
  std::vector<std::vector<double>> energies;
  energies.reserve(channels_.size());
  for (const Channel& ch : channels_) energies.push_back(ch.energies);
  return integrate_block_energies(energies);
}

}  // namespace tarvik::core::analysis
