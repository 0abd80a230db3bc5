#pragma once
// Welch power spectrum (periodic Hann, 50 % overlap, each segment's mean
// removed) and the two summaries built on it: the share of power in three
// bands and the ratio of top to upper-mid energy.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tarvik/core/analysis/pieces.hpp"
#include "tarvik/core/buffer.hpp"

namespace tarvik::core::analysis {

// n/2 + 1 bins for a segment length n: bin b at freqs[b] = rate·b/n Hz holds
// the one-sided power psd[b], averaged over the segments.
struct WelchSpectrum {
  std::vector<double> freqs;
  std::vector<double> psd;
};

// The segment length the measurements use.
inline constexpr std::size_t welch_segment = 8192;

// The segment length is the smaller of the signal's and `segment` (at least
// 1); segments overlap by half (the larger half for odd lengths). Powers of
// two go through the FFT, other lengths (signals shorter than the segment)
// through the direct DFT. An empty signal gives a spectrum without bins.
WelchSpectrum welch_psd(std::span<const double> samples, std::size_t segment, double sample_rate);

// The same spectrum, bit for bit, of a signal of `len` samples that is never
// held whole: `next(into)` writes the signal's next into.size() samples, in
// order. Only the samples the segments cover are asked for.
WelchSpectrum welch_psd_streamed(std::size_t len, std::size_t segment, double sample_rate,
                                 const std::function<void(std::span<double>)>& next);

// The same of `channels` signals of `len` samples side by side, each
// spectrum its own signal's, bit for bit: `next(into)` writes the next
// into[c].size() samples of every signal c (one size for all).
std::vector<WelchSpectrum> welch_psd_streamed(std::size_t len, std::size_t segment, double sample_rate,
                                              std::size_t channels,
                                              const std::function<void(std::span<const std::span<double>>)>& next);

// welch_psd of the buffer's mono mix (AudioBuffer::to_mono), bit for bit,
// with the mix made a segment at a time instead of held whole.
WelchSpectrum welch_psd_of_mix(const AudioBuffer& buffer, std::size_t segment);
// The same of a signal read by pieces, bit for bit.
WelchSpectrum welch_psd_of_mix(const SignalPieces& signal, std::size_t segment);

// Shares in dB of the Welch power (segment 8192) below edge1_hz, from edge1_hz
// to below edge2_hz, and from edge2_hz up; −200.0 for a share of nothing and
// all three −200.0 when there is no power at all.
std::array<double, 3> welch_share_db(std::span<const double> samples, double edge1_hz, double edge2_hz,
                                     double sample_rate);

// The same shares of the buffer's mono mix, never held whole.
std::array<double, 3> welch_share_db_of_mix(const AudioBuffer& buffer, double edge1_hz, double edge2_hz);
std::array<double, 3> welch_share_db_of_mix(const SignalPieces& signal, double edge1_hz, double edge2_hz);

// 10·log10 of the Welch power (segment 8192) of the mono mix from 6 kHz to
// below 20 kHz over that from 2 kHz to below 6 kHz, in dB; absent without
// channels, for an empty buffer, or when either range holds no power.
std::optional<double> top_ratio_db(const AudioBuffer& buffer);
// The same of a signal read by pieces, bit for bit.
std::optional<double> top_ratio_db(const SignalPieces& signal);

// The same of a mono mix already made (AudioBuffer::to_mono).
std::optional<double> top_ratio_db_of_mono(std::span<const double> mono, double sample_rate);

}  // namespace tarvik::core::analysis
