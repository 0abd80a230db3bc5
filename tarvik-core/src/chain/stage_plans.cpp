#include "tarvik/core/chain/stage_plans.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>
#include <vector>

#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/welch.hpp"
#include "tarvik/core/dsp/clipper.hpp"

namespace tarvik::core::chain {

namespace {

// The measurements the planners take, of a whole buffer or of a signal read
// by pieces: the same bits of the same samples.
std::size_t frames_of(const AudioBuffer& signal) { return signal.len(); }
std::size_t frames_of(const analysis::SignalPieces& signal) { return signal.frames(); }

std::optional<double> loudness_of(const AudioBuffer& signal) {
  return analysis::integrated_loudness(signal.channels, signal.sample_rate);
}
std::optional<double> loudness_of(const analysis::SignalPieces& signal) {
  if (!signal.one_length()) throw std::invalid_argument("a signal by pieces with channels of different lengths");
  return analysis::integrated_loudness_of_pieces(signal.channels(), signal.frames(), signal.sample_rate, signal.fill);
}

// The largest |x| (NaN ignored).
double sample_peak_of(const AudioBuffer& signal) {
  double peak = 0.0;
  for (const auto& channel : signal.channels) {
    for (const double x : channel) peak = std::fmax(peak, std::fabs(x));
  }
  return peak;
}

}  // namespace

namespace {

template <class Signal>
std::optional<dsp::ShelfParams> top_shelf_for(const Signal& signal, const Target& target) {
  if (!target.top_ratio_db || frames_of(signal) == 0) return std::nullopt;
  const analysis::WelchSpectrum psd = analysis::welch_psd_of_mix(signal, analysis::welch_segment);
  std::optional<dsp::ShelfParams> shelf = plan_top_shelf(psd.freqs, psd.psd, signal.sample_rate, *target.top_ratio_db);
  if (!shelf || shelf->gain_db == 0.0) return std::nullopt;
  return shelf;
}

}  // namespace

std::optional<dsp::ShelfParams> plan_top_shelf_for(const AudioBuffer& signal, const Target& target) {
  return top_shelf_for(signal, target);
}
std::optional<dsp::ShelfParams> plan_top_shelf_for(const analysis::SignalPieces& signal, const Target& target) {
  return top_shelf_for(signal, target);
}

dsp::ShaverParams mastering_shaver(double threshold_db) { return {threshold_db, 1.5, 50.0, 10.0, 5.0}; }

namespace {

template <class Signal>
std::optional<std::pair<dsp::MultibandParams, analysis::BandAnalysis>> multiband_with_analysis(
    const Signal& signal, const Target& target) {
  if (!target.band_share_db && !target.shave_peaks) return std::nullopt;
  // The band analysis needs a frame to measure.
  if (frames_of(signal) == 0) return std::nullopt;
  std::optional<dsp::ShaverParams> shaver;
  if (target.shave_peaks) {
    const std::optional<double> loudness = loudness_of(signal);
    if (loudness) {
      // The level that lands exactly on the ceiling once the loudness gain
      // lufs_i − L is applied.
      shaver = mastering_shaver(*loudness + (target.ceiling_dbtp - target.lufs_i));
    } else if (!target.band_share_db) {
      return std::nullopt;
    }
  }
  const bool use_spectrum = target.share_estimator == ShareEstimator::DropPowerSum;
  analysis::BandAnalysis bands = analysis::band_analysis_with(signal, 250.0, 2000.0, use_spectrum);
  const std::array<double, 3> desired = target.band_share_db.value_or(bands.share_db);
  dsp::MultibandParams params;
  params.shaver = shaver;
  params.edges = {250.0, 2000.0};
  // The person's tone changes steer only a target that steers the bands.
  params.gains_db = target.band_share_db
                        ? plan_band_gains_with(bands.share_db, desired, 3.0, target.tone_offset_db)
                        : plan_band_gains_with(bands.share_db, desired, 3.0);
  return std::pair{params, std::move(bands)};
}

template <class Signal>
std::optional<MatchPlan> match_for(const Signal& signal, const Target& target) {
  if (!target.match_reference) return std::nullopt;
  std::optional<analysis::Spectrum30> spectrum = analysis::spectrum30_with(signal, false);
  if (!spectrum || spectrum->short_) return std::nullopt;
  auto [data, gains] = plan_match_scaled(*spectrum, *target.match_reference, target.match_amount, signal.sample_rate,
                                         target.match_limit_scale);
  return MatchPlan{gains, std::move(*spectrum), std::move(data)};
}

}  // namespace

std::optional<std::pair<dsp::MultibandParams, analysis::BandAnalysis>> plan_multiband_with_analysis(
    const AudioBuffer& signal, const Target& target) {
  return multiband_with_analysis(signal, target);
}
std::optional<std::pair<dsp::MultibandParams, analysis::BandAnalysis>> plan_multiband_with_analysis(
    const analysis::SignalPieces& signal, const Target& target) {
  return multiband_with_analysis(signal, target);
}

std::optional<MatchPlan> plan_match_for(const AudioBuffer& signal, const Target& target) {
  return match_for(signal, target);
}
std::optional<MatchPlan> plan_match_for(const analysis::SignalPieces& signal, const Target& target) {
  return match_for(signal, target);
}

std::optional<dsp::WidthParams> plan_width_for(std::size_t channels, const Target& target) {
  if (!target.low_band_width_db || channels != 2) return std::nullopt;
  return dsp::WidthParams{150.0, *target.low_band_width_db, 220.0, 880.0};
}

namespace {

// The integrated loudness (LUFS) of `signal` through a clipper with
// `params`. The clipper shapes each sample by itself, so the clipped signal
// is measured a piece at a time as it is read, never held whole beside the
// signal.
std::optional<double> clipped_loudness(const analysis::SignalPieces& signal, const dsp::ClipperParams& params) {
  if (!signal.one_length()) throw std::invalid_argument("a signal by pieces with channels of different lengths");
  dsp::Clipper clipper(1, params);
  std::vector<std::vector<double>> piece(1);
  return analysis::integrated_loudness_of_pieces(
      signal.channels(), signal.frames(), signal.sample_rate, [&](std::size_t c, std::size_t first, std::span<double> out) {
        piece[0].resize(out.size());
        signal.fill(c, first, piece[0]);
        clipper.process_block(piece);
        std::ranges::copy(piece[0], out.begin());
      });
}

std::optional<double> clipped_loudness(const AudioBuffer& signal, const dsp::ClipperParams& params) {
  const std::size_t frames = signal.len();
  const bool one_length = std::ranges::all_of(signal.channels, [&](const auto& c) { return c.size() == frames; });
  if (one_length) return clipped_loudness(analysis::pieces_of(signal), params);
  AudioBuffer copy = signal;
  dsp::Clipper clipper(copy.channels.size(), params);
  clipper.process_block(copy.channels);
  return analysis::integrated_loudness(copy.channels, copy.sample_rate);
}

}  // namespace

std::optional<dsp::ClipperParams> plan_clipper_from(
    const Target& target, double peak, const std::function<std::optional<double>()>& loudness_of_signal,
    const std::function<std::optional<double>(const dsp::ClipperParams&)>& clipped_loudness_of_signal) {
  if (!target.clip_peaks || !(peak > 0.0)) return std::nullopt;
  // Never cut more than 6 dB off the sample peak.
  const double floor_db = 20.0 * std::log10(peak) - 6.0;
  const std::optional<double> loudness = loudness_of_signal();
  if (!loudness) return std::nullopt;
  const double headroom = target.ceiling_dbtp - target.lufs_i;
  dsp::ClipperParams first{std::fmax(*loudness + headroom - 0.3, floor_db), 2.0};

  // Clipping removes loudness of its own: measure the signal clipped once
  // and work back from that.
  const std::optional<double> clipped = clipped_loudness_of_signal(first);
  if (!clipped) return std::nullopt;
  return dsp::ClipperParams{std::fmax(*clipped + headroom - 0.3, floor_db), 2.0};
}

std::optional<dsp::ClipperParams> plan_clipper_for(const AudioBuffer& signal, const Target& target) {
  if (!target.clip_peaks || signal.channels.empty()) return std::nullopt;
  // The clipper shapes each sample by itself, so the clipped signal is
  // measured a piece at a time as it is read, never held whole beside the
  // signal.
  return plan_clipper_from(
      target, sample_peak_of(signal), [&] { return loudness_of(signal); },
      [&](const dsp::ClipperParams& params) { return clipped_loudness(signal, params); });
}

}  // namespace tarvik::core::chain
