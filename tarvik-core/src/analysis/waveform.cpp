/*
 * Reduces each channel to the lowest and highest sample of every hundredth of a second, and picks
 * the 20-second stretch with the highest mean loudness. The one-shot function reads a whole signal
 * piece by piece. The builder takes blocks as they arrive and carries a half-filled bin from one
 * push to the next, so its bins do not depend on where the blocks are cut. Its pushes must come in
 * time order, with finish last.
 */
#include "tarvik/core/analysis/waveform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/numeric.hpp"

namespace tarvik::core::analysis {

Waveform waveform(const AudioBuffer& buffer) { return waveform(pieces_of(buffer)); }

Waveform waveform(const SignalPieces& signal) {
  Waveform w;
  w.sample_rate = signal.sample_rate;
  // 441 frames at 44100 Hz. The floor of 1 keeps very low rates from giving a bin of 0 frames,
  // which would divide by zero below and stall the bin loop.
  w.frames_per_bin = std::max<std::uint64_t>(1, round_frames(signal.sample_rate / 100.0));
  // With 441 frames a bin, a piece is 148 bins, or 65268 frames. A bin longer than 65536 frames
  // makes a piece by itself.
  const std::size_t per_bin = w.frames_per_bin;
  // Whole bins at a time, so that no bin is cut between two pieces.
  const std::size_t piece_frames = per_bin * std::max<std::size_t>(1, 65536 / per_bin);
  std::vector<double> piece;
  w.peaks.reserve(signal.channels());
  for (std::size_t c = 0; c < signal.channels(); ++c) {
    const std::size_t size = signal.lengths[c];
    std::vector<std::pair<float, float>> bins;
    // The extra one leaves room for a shorter last bin.
    bins.reserve(size / per_bin + 1);
    for (std::size_t first = 0; first < size; first += piece_frames) {
      piece.resize(std::min(piece_frames, size - first));
      signal.fill(c, first, piece);
      for (std::size_t start = 0; start < piece.size(); start += per_bin) {
        const std::size_t end = std::min(piece.size(), start + per_bin);
        // The first number in the bin replaces both infinities. A bin holding nothing but NaN
        // keeps them.
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        for (std::size_t i = start; i < end; ++i) {
          lo = std::fmin(lo, piece[i]);  // fmin and fmax skip NaN
          hi = std::fmax(hi, piece[i]);
        }
        bins.emplace_back(static_cast<float>(lo), static_cast<float>(hi));
      }
    }
    w.peaks.push_back(std::move(bins));
  }
  return w;
}

// `frames` only sizes the reservations: the bins still grow if more samples arrive.
WaveformBuilder::WaveformBuilder(std::size_t channels, double sample_rate, std::uint64_t frames) {
  w_.sample_rate = sample_rate;
  w_.frames_per_bin = std::max<std::uint64_t>(1, round_frames(sample_rate / 100.0));
  w_.peaks.resize(channels);
  for (auto& bins : w_.peaks) bins.reserve(frames / w_.frames_per_bin + 1);
  lo_.assign(channels, std::numeric_limits<double>::infinity());
  hi_.assign(channels, -std::numeric_limits<double>::infinity());
  filled_.assign(channels, 0);
}

void WaveformBuilder::push(std::span<const std::vector<double>> block) {
  for (std::size_t c = 0; c < w_.peaks.size() && c < block.size(); ++c) push_channel(c, block[c]);
}

// Takes `count` samples from `skip` on. Both must lie within each channel read, as subspan does
// not check them.
void WaveformBuilder::push(std::span<const std::vector<double>> block, std::size_t skip, std::size_t count) {
  for (std::size_t c = 0; c < w_.peaks.size() && c < block.size(); ++c)
    push_channel(c, std::span<const double>(block[c]).subspan(skip, count));
}

void WaveformBuilder::push_channel(std::size_t c, std::span<const double> samples) {
  const std::uint64_t per_bin = w_.frames_per_bin;
  // The same fmin and fmax over the same samples in the same order as
  // `waveform`, a bin cut where the block ends carried to the next block.
  double lo = lo_[c], hi = hi_[c];
  // With 441-frame bins, a first block of 1000 samples closes two bins and leaves 118 samples in
  // the open one, which the next block closes after 323 more.
  std::uint64_t filled = filled_[c];
  for (const double x : samples) {
    lo = std::fmin(lo, x);
    hi = std::fmax(hi, x);
    if (++filled == per_bin) {
      w_.peaks[c].emplace_back(static_cast<float>(lo), static_cast<float>(hi));
      lo = std::numeric_limits<double>::infinity();
      hi = -std::numeric_limits<double>::infinity();
      filled = 0;
    }
  }
  lo_[c] = lo;
  hi_[c] = hi;
  filled_[c] = filled;
}

// Closes the shorter last bin, if one is open, and moves the result out, so it is called once,
// after the last push.
Waveform WaveformBuilder::finish() {
  for (std::size_t c = 0; c < w_.peaks.size(); ++c) {
    if (filled_[c] > 0) w_.peaks[c].emplace_back(static_cast<float>(lo_[c]), static_cast<float>(hi_[c]));
    filled_[c] = 0;
  }
  return std::move(w_);
}

namespace {

// default_selection of a signal of `frames` frames at `fs` Hz whose 3-second
// windows every second `loudness_of_windows(w, g)` measures.
template <class Windows>
std::pair<std::uint64_t, std::uint64_t> selection_of(std::uint64_t frames, double fs, Windows&& loudness_of_windows) {
  const std::uint64_t d = round_frames(fs * 20.0);
  // A signal of 20 seconds or less is selected whole. Past this line frames - d cannot wrap.
  if (d >= frames) return {0, frames};
  const std::uint64_t w = round_frames(fs * 3.0);
  const std::uint64_t g = round_frames(fs);
  if (g == 0 || w == 0) return {0, std::min(d, frames)};  // rates under 0.5 Hz: no grid to search

  // Loudness of each 3-second window on the one-second grid.
  std::vector<double> levels;
  // A window without a loudness counts as -70, and lower levels are raised to it, so that silence
  // cannot drag a mean down without limit.
  for (const auto& l : loudness_of_windows(w, g)) levels.push_back(std::fmax(l.value_or(-70.0), -70.0));

  // The number of 3-second windows that fit wholly into the selection: at 48000 Hz, (960000 -
  // 144000) / 48000 + 1 = 18.
  const std::uint64_t r = (d > w ? d - w : 0) / g + 1;
  // The last start, in grid steps, that leaves room for a full selection: 40 for a 60-second
  // signal.
  const std::uint64_t last = (frames - d) / g;
  std::uint64_t best = 0;
  double best_score = -std::numeric_limits<double>::infinity();
  for (std::uint64_t o = 0; o <= last; ++o) {
    if (o >= levels.size()) break;  // an empty candidate ends the search
    const std::uint64_t end = std::min<std::uint64_t>(levels.size(), o + r);
    double sum = 0.0;
    for (std::uint64_t k = o; k < end; ++k) sum += levels[k];
    // Dividing by the windows actually summed keeps a candidate with fewer of them comparable.
    const double score = sum / static_cast<double>(end - o);
    // The strict comparison keeps the earliest of equally loud candidates.
    if (score > best_score) {
      best_score = score;
      best = o;
    }
  }
  return {g * best, g * best + d};
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> default_selection(const AudioBuffer& buffer) {
  if (buffer.channels.empty()) return {0, 0};
  return selection_of(buffer.len(), buffer.sample_rate, [&](std::uint64_t w, std::uint64_t g) {
    return window_loudness(buffer.channels, buffer.sample_rate, w, g);
  });
}

std::pair<std::uint64_t, std::uint64_t> default_selection(const SignalPieces& signal) {
  if (signal.channels() == 0) return {0, 0};
  return selection_of(signal.frames(), signal.sample_rate,
                      [&](std::uint64_t w, std::uint64_t g) { return window_loudness(signal, w, g); });
}

}  // namespace tarvik::core::analysis
