#pragma once
// The meter trace of one buffer: momentary loudness and the highest true
// peak over the channels, one value per 100 ms hop, for the meters that run
// with the audio in the window.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarvik/core/analysis/pieces.hpp"
#include "tarvik/core/buffer.hpp"

namespace tarvik::app::engine {

struct Meter {
  double hop_s = 0.0;     // seconds between values: hop ÷ rate
  double window_s = 0.0;  // the loudness window in seconds: window ÷ rate
  std::uint64_t frames = 0;  // values in each trace
  std::vector<std::optional<float>> momentary_lufs;  // LUFS per hop; absent: silent, gated or before the first window
  std::vector<std::optional<float>> true_peak_dbtp;  // dBTP per hop, loudest channel; absent: silent hop

  bool operator==(const Meter&) const = default;
};

// The loudness window (400 ms) and hop (a quarter of it) in frames at a rate
// (Hz), each rounded halves away from zero: 17640 / 4410 at 44100 Hz.
struct MeterGeometry {
  std::uint64_t window = 0;
  std::uint64_t hop = 0;
};
MeterGeometry meter_geometry(double sample_rate);

// The meter trace of `buffer`. Never fails: a buffer without frames gives
// empty traces.
Meter meter(const core::AudioBuffer& buffer);

// The same trace, bit for bit, of a signal read by pieces, never held whole:
// its channels are read side by side (its `fill` is called from one thread
// a channel), each in rising order. A signal whose channels differ in
// length gives no loudness values.
Meter meter(const core::analysis::SignalPieces& signal);

}  // namespace tarvik::app::engine
