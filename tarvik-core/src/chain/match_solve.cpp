/*
 * Finds gains for a bank of peaking sections so that their combined response meets a wanted level
 * at each band centre. Neighbouring sections overlap, so using the wanted levels directly as gains
 * would miss. The solver therefore starts from them, evaluates the whole bank, and adds each
 * centre's error to that band's gain, for up to 16 rounds.
 */
#include <cmath>
#include <limits>

#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/chain/match_curve.hpp"
#include "tarvik/core/chain/response.hpp"
#include "tarvik/core/dsp/biquad.hpp"
#include "tarvik/core/dsp/match_eq.hpp"
#include "tarvik/core/numeric.hpp"

namespace tarvik::core::chain {

namespace {

// A band can be realised when its upper edge lies below half the rate.
bool realisable(double centre_hz, double sample_rate) {
  return centre_hz * dsp::band_upper_ratio < sample_rate * 0.5;
}

}  // namespace

std::vector<double> realised_db(const std::array<double, 30>& gains_db, std::span<const double> freqs_hz,
                                double sample_rate) {
  const std::array<double, 30> centres = analysis::centres_hz();
  std::vector<dsp::Coefficients> sections;
  for (std::size_t k = 0; k < 30; ++k) {
    // A section with zero gain would add 0 dB, so it is left out, as is a band too close to half
    // the rate.
    if (gains_db[k] != 0.0 && realisable(centres[k], sample_rate)) {
      sections.push_back(dsp::peaking_third_octave(centres[k], gains_db[k], sample_rate));
    }
  }
  std::vector<double> out;
  out.reserve(freqs_hz.size());
  for (const double f : freqs_hz) {
    const double phi = response_phi(f, sample_rate);
    double sum = -0.0;  // the empty sum
    // Sections in series multiply their power gains, so their decibels add.
    for (const dsp::Coefficients& c : sections) sum = sum + 10.0 * std::log10(section_power_gain_phi(c, phi));
    out.push_back(sum);
  }
  return out;
}

std::pair<std::array<double, 30>, double> solve_gains(const std::array<double, 30>& wanted_db, double sample_rate) {
  const std::array<double, 30> centres = analysis::centres_hz();
  std::array<bool, 30> usable{};
  std::array<double, 30> g{};
  for (std::size_t i = 0; i < 30; ++i) {
    usable[i] = realisable(centres[i], sample_rate);
    g[i] = usable[i] ? wanted_db[i] : 0.0;
  }
  std::array<double, 30> e{};
  auto evaluate = [&]() {
    const std::vector<double> r = realised_db(g, centres, sample_rate);
    double residual = 0.0;
    for (std::size_t i = 0; i < 30; ++i) {
      // An unusable band keeps an error of 0 and does not count towards the residual.
      if (!usable[i]) continue;
      e[i] = wanted_db[i] - r[i];
      // Infinity ends the update loop below, so a non-finite error is not added to the gains.
      if (!std::isfinite(e[i])) return std::numeric_limits<double>::infinity();
      residual = std::fmax(residual, std::fabs(e[i]));
    }
    return residual;
  };
  double residual = evaluate();
  // No tolerance: a small residual that is not 0 runs every update.
  for (int update = 0; update < 16; ++update) {
    if (residual == 0.0 || !std::isfinite(residual)) break;
    for (std::size_t i = 0; i < 30; ++i) {
      // All bands step from the same evaluation: a gain of 3 dB whose centre reads 3.5 for a
      // wanted 3 moves to 2.5.
      if (usable[i]) g[i] = clamp_ignoring_nan(g[i] + e[i], -12.0, 12.0);
    }
    // Evaluating after each update keeps the returned residual that of the returned gains.
    residual = evaluate();
  }
  return {g, residual};
}

}  // namespace tarvik::core::chain
