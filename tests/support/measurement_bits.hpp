#pragma once
// Bit-for-bit comparison of two sets of measurements, for the checks that a
// measurement taken another way (by pieces, from floats) is the same one.
#include <string>

#include "tarvik/core/analysis/measure.hpp"
#include "tarvik/core/analysis/waveform.hpp"

namespace tarvik::test {

// The first field whose bits differ ("lra: 3.1 vs 3.2"), or empty when every
// field, the spectrum's among them, has the same bits.
std::string measurement_difference(const core::analysis::Measurements& a, const core::analysis::Measurements& b);

// The same of two waveforms (bins, rate and frames per bin).
std::string waveform_difference(const core::analysis::Waveform& a, const core::analysis::Waveform& b);

}  // namespace tarvik::test
