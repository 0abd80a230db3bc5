#pragma once
// Stereo width of the low band.
#include <optional>

#include "tarvik/core/buffer.hpp"

namespace tarvik::core::analysis {

// Side over mid power, in dB, of channels 0 and 1 below `freq_hz` (two
// Butterworth low passes in a row, the crossover's low pass): −200 for
// identical channels; absent with fewer than two channels, no common frames,
// or no mid power (opposite channels).
std::optional<double> low_band_width_db(const AudioBuffer& buffer, double freq_hz);

}  // namespace tarvik::core::analysis
