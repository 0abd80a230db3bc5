#include <cmath>

#include "tarvik/core/analysis/spectrum.hpp"

namespace tarvik::core::analysis {

std::array<double, band_count> centres_hz() {
  std::array<double, band_count> centres{};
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

}  // namespace tarvik::core::analysis
