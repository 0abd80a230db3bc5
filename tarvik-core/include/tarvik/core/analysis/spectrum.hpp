#pragma once
// The tonal fingerprint of a track: the average power spectrum of its loud
// part, summed into 30 third-octave bands from 20 Hz to 16 kHz, with each
// band's and each of three groups' share of the total power. The spectrum
// chooses by itself which frames represent the track and records that choice.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tarvik/core/analysis/pieces.hpp"
#include "tarvik/core/buffer.hpp"

namespace tarvik::core::analysis {

inline constexpr std::size_t band_count = 30;

// Band centres in Hz: 1000·2^((k − 17)/3), k = 0 … 29.
std::array<double, band_count> centres_hz();

// The 31 band edges in Hz: the 30 lower edges, then band 29's upper edge
// (17959.39… Hz). A band spans from its edge up to, not including, the next.
std::array<double, band_count + 1> edges_hz();

// Groups: low = bands centred below 250 Hz (0 … 10), mid = below 2000 Hz
// (11 … 19), high = the rest (20 … 29).
inline constexpr std::size_t first_mid_band = 11;
inline constexpr std::size_t first_high_band = 20;
std::size_t band_group(std::size_t band);

// How the averaged frames were chosen.
enum class SpectrumRegion : std::uint8_t {
  loud = 0,    // frames within 6 dB of the 95th-percentile frame level
  wider = 1,   // frames within 9 dB of it
  active = 2,  // every frame at or above −70 dB
};

struct Spectrum30 {
  std::vector<double> bins;  // average power per FFT bin, channels summed (fft_size/2 + 1)
  double p95_db = 0.0;       // 95th percentile of the active frames' levels, dB
  double loud_s = 0.0;       // seconds of frames within 6 dB of p95_db
  double selected_s = 0.0;   // seconds averaged
  double active_s = 0.0;     // seconds of active frames
  std::uint8_t mode = 0;     // a SpectrumRegion value
  bool fell_back = false;    // mode 2 because neither loud selection lasted 20 s
  bool short_ = false;       // fewer than 4 × N0 frames: selected whole
  std::array<double, band_count> shares_db{};  // each band's share of the 30 bands' power, dB
  std::array<double, band_count> powers{};     // each band's power (sum of its bins)
  std::array<double, 3> group_db{};            // low, mid, high shares, dB
  std::uint64_t frames = 0;                    // analysis frames
  std::uint64_t active_frames = 0;
  std::uint64_t fft_size = 0;  // N
  double sample_rate = 0.0;    // Hz

  // Recomputes shares_db and group_db from powers; −200.0 for a share of
  // nothing, and every share −200.0 when there is no power at all.
  void finish_shares();

  // A copy with the low, mid and high groups raised or lowered by the given
  // dB (bands and the bins inside the band range); other fields stay.
  Spectrum30 shifted_by_group(const std::array<double, 3>& shift_db) const;

  bool operator==(const Spectrum30&) const = default;
};

// The spectrum of a buffer; `whole` averages every active frame instead of
// looking for the loud part. Absent for an empty buffer (no channels or
// channel 0 empty), when every frame is below −70 dB, for a channel shorter
// than channel 0, and for a sample rate that is not positive and finite or so
// high (above 100 MHz) that one frame would not fit in memory.
//
// Working memory: one level per frame and a few FFT-sized arrays. The frames'
// levels decide the selection first; only then are the selected frames
// transformed and summed, in frame order, giving the same bits as keeping
// every frame's spectrum until the selection is known.
std::optional<Spectrum30> spectrum30_with(const AudioBuffer& buffer, bool whole);
// The same of a signal read by pieces (each frame of each channel asked for
// in frame order, overlapping by half), bit for bit.
std::optional<Spectrum30> spectrum30_with(const SignalPieces& signal, bool whole);

// The p-th percentile (p in percent) by linear interpolation between the
// sorted values; a single value is returned unchanged, no value gives NaN.
// Values should not be NaN; any that are sort above every number.
double percentile(std::span<const double> values, double p);

}  // namespace tarvik::core::analysis
