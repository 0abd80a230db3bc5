#pragma once
// Downward sample-rate conversion of whole planar buffers (libsoxr, very
// high quality), delay-compensated: output frame 0 lines up with input
// frame 0, and n input frames at s Hz give exactly ceil(n·t/s) frames at t Hz.
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/delivery.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::io::resample {

// The buffer at `rate` Hz. Both rates are taken as whole numbers (fractions
// dropped). An upward conversion is refused; the same rate gives a copy; an
// empty buffer gives as many empty channels at the new rate.
core::Result<core::AudioBuffer> resample(const core::AudioBuffer& buffer, double rate);

struct ConversionState;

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
  explicit Conversion(std::unique_ptr<ConversionState> state);
  std::unique_ptr<ConversionState> state_;
};

// The same conversion of audio that is handed in a piece at a time rather
// than read whole: however it is cut, the converter is fed the same chunks
// in the same calls, so what it hands on is the same samples, to the bit.
// Holds one chunk of input and what one call of the converter gives.
class FedConversion {
 public:
  // Receives the conversion as it is made: the first `n` frames of out[c]
  // continue channel c.
  using Taker = std::function<void(const std::vector<std::vector<double>>& out, std::size_t n)>;
  // For a downward conversion of `channels` channels of `frames` frames at
  // `source` Hz to `rate` Hz; the refusals and sentences of `resample`
  // (copying or converting nothing is a fault's).
  static core::Result<FedConversion> open(std::size_t channels, std::size_t frames, double source, double rate,
                                          Taker take);
  ~FedConversion();
  FedConversion(FedConversion&&) noexcept;
  FedConversion& operator=(FedConversion&&) noexcept;

  // Frames of the whole conversion: ceil(n·t/s).
  std::size_t frames() const;
  // The next `count` input frames, piece[c][skip, skip + count) of each
  // channel; the last of them brings out the rest of the conversion. More
  // than `frames` in all is a fault; the converter's failure a sentence.
  core::Result<void> add(std::span<const std::vector<double>> piece, std::size_t skip, std::size_t count);

 private:
  explicit FedConversion(std::unique_ptr<ConversionState> state);
  std::unique_ptr<ConversionState> state_;
};

// The delivery back-end that forwards to `resample`. Holds nothing, so one
// value serves several threads at once.
struct FftResampler final : core::chain::Resampler {
  core::Result<core::AudioBuffer> resample(const core::AudioBuffer& audio, double rate) const override;
};

}  // namespace tarvik::io::resample
