#pragma once
// Downward sample-rate conversion of whole planar buffers (libsoxr, very
// high quality), delay-compensated: output frame 0 lines up with input
// frame 0, and n input frames at s Hz give exactly ceil(n·t/s) frames at t Hz.
#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/delivery.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::io::resample {

// The buffer at `rate` Hz. Both rates are taken as whole numbers (fractions
// dropped). An upward conversion is refused; the same rate gives a copy; an
// empty buffer gives as many empty channels at the new rate.
core::Result<core::AudioBuffer> resample(const core::AudioBuffer& buffer, double rate);

// The delivery back-end that forwards to `resample`. Holds nothing, so one
// value serves several threads at once.
struct FftResampler final : core::chain::Resampler {
  core::Result<core::AudioBuffer> resample(const core::AudioBuffer& audio, double rate) const override;
};

}  // namespace tarvik::io::resample
