#pragma once
// Downward sample-rate conversion of whole planar buffers (libsoxr, very
// high quality), delay-compensated: output frame 0 lines up with input
// frame 0, and n input frames at s Hz give exactly ceil(n·t/s) frames at t Hz.
#include <memory>
#include <vector>

#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/delivery.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::io::resample {

// The buffer at `rate` Hz. Both rates are taken as whole numbers (fractions
// dropped). An upward conversion is refused; the same rate gives a copy; an
// empty buffer gives as many empty channels at the new rate.
core::Result<core::AudioBuffer> resample(const core::AudioBuffer& buffer, double rate);

// The conversion `resample` makes, a piece at a time: the converter is fed
// the same chunks in the same calls, so the pieces put together are the
// same samples, to the bit. Holds what the converter gives for one chunk
// beyond what has been taken. Reads `buffer`, which must outlive it.
class Conversion {
 public:
  // For a downward conversion of a non-empty buffer; otherwise the sentence
  // `resample` gives (or, where it would copy or give nothing, a fault's).
  static core::Result<Conversion> open(const core::AudioBuffer& buffer, double rate);
  ~Conversion();
  Conversion(Conversion&&) noexcept;
  Conversion& operator=(Conversion&&) noexcept;

  // Frames of the whole conversion: ceil(n·t/s).
  std::size_t frames() const;
  // The next `n` frames of every channel into out[c] (resized to n; fewer
  // only where the conversion ends); the converter's failure as a sentence.
  core::Result<void> next(std::size_t n, std::vector<std::vector<double>>& out);

 private:
  struct State;
  explicit Conversion(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The delivery back-end that forwards to `resample`. Holds nothing, so one
// value serves several threads at once.
struct FftResampler final : core::chain::Resampler {
  core::Result<core::AudioBuffer> resample(const core::AudioBuffer& audio, double rate) const override;
};

}  // namespace tarvik::io::resample
