/*
 * Lays out the third-octave bands and turns band powers into decibel shares of their sum. Powers
 * must be filled before finish_shares runs; shifted_by_group scales a copy's powers and bins, then
 * calls it so the shares match the new powers. Both sort bands through band_group, so a band is
 * shifted with the group it counts towards.
 */
#include <cmath>

#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/numeric.hpp"

namespace tarvik::core::analysis {

std::array<double, band_count> centres_hz() {
  std::array<double, band_count> centres{};
  // Band 17 sits at 1000 Hz and three bands make an octave, so band 20 gives 2000 Hz.
  for (std::size_t k = 0; k < band_count; ++k)
    centres[k] = 1000.0 * std::pow(2.0, (static_cast<double>(k) - 17.0) / 3.0);
  return centres;
}

std::array<double, band_count + 1> edges_hz() {
  // Fixed values: the centres times 2^(−1/6), except where that product
  // lands one unit in the last place off; these are the edges every band
  // sum and every stored match uses.
  return {17.53846950483395,  22.097086912079607, 27.840584941885613, 35.07693900966791,
          44.194173824159215, 55.681169883771226, 70.15387801933582,  88.38834764831844,
          111.36233976754241, 140.30775603867164, 176.7766952966369,  222.72467953508482,
          280.6155120773433,  353.5533905932738,  445.44935907016975, 561.2310241546866,
          707.1067811865476,  890.8987181403395,  1122.4620483093731, 1414.213562373095,
          1781.7974362806785, 2244.9240966187463, 2828.42712474619,   3563.594872561358,
          4489.8481932374925, 5656.85424949238,   7127.189745122714,  8979.696386474985,
          11313.70849898476,  14254.379490245428, 17959.39277294997};
}

std::size_t band_group(std::size_t band) {
  return band < first_mid_band ? 0 : band < first_high_band ? 1 : 2;
}

// A band holding a quarter of the total gets about -6.02 dB; zero power gets silence_db, which
// keeps log10 away from zero.
void Spectrum30::finish_shares() {
  double total = 0.0;
  for (const double p : powers) total += p;
  for (std::size_t k = 0; k < band_count; ++k)
    shares_db[k] = total > 0.0 && powers[k] > 0.0 ? 10.0 * std::log10(powers[k] / total) : silence_db;
  std::array<double, 3> groups{0.0, 0.0, 0.0};
  for (std::size_t k = 0; k < band_count; ++k) groups[band_group(k)] += powers[k];
  const double all = (groups[0] + groups[1]) + groups[2];
  for (std::size_t g = 0; g < 3; ++g)
    group_db[g] = all > 0.0 && groups[g] > 0.0 ? 10.0 * std::log10(groups[g] / all) : silence_db;
}

Spectrum30 Spectrum30::shifted_by_group(const std::array<double, 3>& shift_db) const {
  Spectrum30 out = *this;
  std::array<double, 3> factor{};
  // Shifts act on power, hence the division by 10: +10 dB multiplies by 10.
  for (std::size_t g = 0; g < 3; ++g) factor[g] = std::pow(10.0, shift_db[g] / 10.0);
  for (std::size_t k = 0; k < band_count; ++k) out.powers[k] = powers[k] * factor[band_group(k)];
  const auto edges = edges_hz();
  const double n = static_cast<double>(fft_size);
  std::size_t band = 0;
  for (std::size_t b = 0; b < out.bins.size(); ++b) {
    const double f = sample_rate * static_cast<double>(b) / n;
    // Bins outside the bands keep their copied value. This check also stops the band search below
    // from running past the last edge.
    if (!(f >= edges[0] && f < edges[band_count])) continue;
    while (!(f < edges[band + 1])) ++band;
    out.bins[b] = bins[b] * factor[band_group(band)];
  }
  out.finish_shares();
  return out;
}

}  // namespace tarvik::core::analysis
