#pragma once
// The meter trace of one buffer: momentary loudness and the highest true
// peak over the channels, one value per 100 ms hop, for the meters that run
// with the audio in the window.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarvik/core/analysis/momentary.hpp"
#include "tarvik/core/analysis/pieces.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/buffer.hpp"
#include "tarvik/core/error.hpp"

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

// The same trace, bit for bit, of a signal of `channels` channels of
// `frames` frames at `sample_rate` Hz handed on a stretch at a time, in
// order, as a render makes it: only a 400 ms block a channel is held.
class MeterBuilder {
 public:
  MeterBuilder(std::size_t channels, std::size_t frames, double sample_rate);
  // Frames [skip, skip + count) of every channel of `stretch` continue the
  // signal; more than `frames` in all is a fault.
  void add(std::span<const std::vector<double>> stretch, std::size_t skip, std::size_t count);
  // The integrated loudness (LUFS) of the frames given, as
  // integrated_loudness gives it of them held whole.
  std::optional<double> integrated_lufs() const { return loudness_.integrated(); }
  // The trace, once every frame is given; the builder is then spent.
  Meter finish() &&;

 private:
  double sample_rate_;
  core::analysis::MomentaryLoudnessMeter loudness_;
  std::vector<core::analysis::TruePeakPerHop> peaks_;
};

// Frames [first, first + count) of every channel of a signal, or the
// sentence its read failed with.
using StretchReader = std::function<core::Result<core::AudioBuffer>(std::size_t first, std::size_t count)>;

// The same trace, bit for bit, of a signal of `channels` channels of
// `frames` frames at `sample_rate` Hz read `stretch` frames at a time, in
// order (the last stretch shorter): only one stretch and a 400 ms block a
// channel are held. A failed read's sentence is passed on unchanged; a
// stretch of another shape than asked for is a fault.
core::Result<Meter> meter_of_stretches(std::size_t channels, std::size_t frames, double sample_rate,
                                       std::size_t stretch, const StretchReader& read);

}  // namespace tarvik::app::engine
