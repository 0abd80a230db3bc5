#pragma once
// The 30 third-octave bands from 20 Hz to 16 kHz that the tonal fingerprint
// of a track and the match EQ share.
#include <array>
#include <cstddef>

namespace tarvik::core::analysis {

inline constexpr std::size_t band_count = 30;

// Band centres in Hz: 1000·2^((k − 17)/3), k = 0 … 29.
std::array<double, band_count> centres_hz();

// The 31 band edges in Hz: the 30 lower edges, then band 29's upper edge
// (17959.39… Hz). A band spans from its edge up to, not including, the next.
std::array<double, band_count + 1> edges_hz();

}  // namespace tarvik::core::analysis
