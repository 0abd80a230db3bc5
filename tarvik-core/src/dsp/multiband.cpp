#include "tarvik/core/dsp/multiband.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarvik::core::dsp {

namespace {

// −6 … +6 dB; a NaN gain is kept as given.
double clamp_gain_db(double db) { return db < -6.0 ? -6.0 : (db > 6.0 ? 6.0 : db); }

}  // namespace

Multiband::Multiband(std::size_t channel_count, MultibandParams p, double sample_rate)
    : crossover(channel_count, p.edges[0], p.edges[1], sample_rate), channels(channel_count) {
  for (double& db : p.gains_db) db = clamp_gain_db(db);
  params = p;
  for (std::size_t b = 0; b < 3; ++b) {
    gains[b] = std::pow(10.0, params.gains_db[b] / 20.0);
    bands[b].resize(channels);
  }
  if (params.shaver) shaver.emplace(channels, *params.shaver, sample_rate);
}

Multiband::Multiband(const Multiband& from, bool with_bands)
    : params(from.params), crossover(from.crossover), shaver(from.shaver), channels(from.channels), gains(from.gains) {
  for (std::size_t b = 0; b < 3; ++b) {
    if (with_bands) {
      bands[b] = from.bands[b];
    } else {
      bands[b].resize(channels);
    }
  }
}

void Multiband::process_block(std::span<std::vector<double>> block) {
  if (block.empty() || block.size() != channels) return;
  for (std::size_t t = 0; t < channels; ++t) split_channel(t, block[t], bands[0][t], bands[1][t], bands[2][t]);
  if (shaver) shaver->process_bands(bands[0], bands[1], bands[2]);
  sum_bands(bands[0], bands[1], bands[2], block);
}

void Multiband::split_channel(std::size_t t, std::span<const double> samples, std::vector<double>& low,
                              std::vector<double>& mid, std::vector<double>& high) {
  crossover.split_block(t, samples, low, mid, high);
  const std::array<std::vector<double>*, 3> parts{&low, &mid, &high};
  for (std::size_t b = 0; b < 3; ++b) {
    const double g = gains[b];
    for (double& v : *parts[b]) v *= g;
  }
}

void Multiband::sum_bands(std::span<const std::vector<double>> low, std::span<const std::vector<double>> mid,
                          std::span<const std::vector<double>> high, std::span<std::vector<double>> block) {
  for (std::size_t t = 0; t < block.size(); ++t) {
    const double* l = low[t].data();
    const double* m = mid[t].data();
    const double* h = high[t].data();
    double* out = block[t].data();
    for (std::size_t i = 0; i < block[t].size(); ++i) out[i] = (l[i] + m[i]) + h[i];
  }
}

std::vector<std::vector<double>> Multiband::flush() {
  std::vector<std::vector<double>> tail(channels, std::vector<double>(latency(), 0.0));
  if (latency() > 0) process_block(tail);
  crossover.reset();
  if (shaver) shaver->reset();
  return tail;
}

Multiband Multiband::snapshot() const { return Multiband(*this, false); }

}  // namespace tarvik::core::dsp
