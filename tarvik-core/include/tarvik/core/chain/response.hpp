#pragma once
// The power gain |H(e^jw)|² of one second-order section at an angular
// frequency w = 2π·f / rate, from its coefficients. The planners evaluate
// filters this way instead of running audio through them.
#include "tarvik/core/dsp/biquad.hpp"

namespace tarvik::core::chain {

// In terms of cos w and cos 2w (computed once per frequency by the caller).
// Cheap, and accurate well away from 0 Hz (the shelf search's 2–20 kHz); near
// 0 Hz its terms cancel (about 0.002 dB off at 20 Hz and 44.1 kHz).
double section_power_gain(const dsp::Coefficients& c, double cos_w, double cos_2w);

// In terms of φ = 4·sin²(w/2): accurate at every frequency, to about 1e-7 dB
// at 20 Hz even at 192 kHz.
double section_power_gain_phi(const dsp::Coefficients& c, double phi);

// φ = 4·sin²(w/2) for a frequency in Hz.
double response_phi(double freq_hz, double sample_rate);

}  // namespace tarvik::core::chain
