/*
 * Generates sample sequences and wraps them into buffers, one vector per channel. The noise
 * depends only on its arguments, so a seed gives the same samples again with the same standard
 * library.
 */
#include "signals.hpp"

#include "demo_mix.hpp"

#include <cmath>
#include <numbers>
#include <random>

namespace tarvik::test {

std::vector<double> sine(double freq, double amplitude, double phase, double rate, std::size_t frames) {
  std::vector<double> out(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    out[n] = amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(n) / rate + phase);
  }
  return out;
}

std::vector<double> white_noise(double amplitude, std::size_t frames, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(-amplitude, amplitude);
  std::vector<double> out(frames);
  for (auto& x : out) x = dist(rng);
  return out;
}

core::AudioBuffer noise_like(double rate, double seconds, double amplitude, std::uint64_t seed,
                             std::size_t channels) {
  // The frame count is cut down to a whole number.
  const auto frames = static_cast<std::size_t>(rate * seconds);
  core::AudioBuffer buf{{}, rate};
  for (std::size_t c = 0; c < channels; ++c) {
    // Each channel gets its own seed, so channels differ: seed 1 gives 1, then 7920.
    auto x = white_noise(1.0, frames, seed + c * 7919);
    double y = 0.0;
    for (auto& s : x) {
      // A one-pole low-pass. Its weights sum to 1, so y stays within ±1 and the output within
      // ±3·amplitude; an amplitude above one third can therefore pass full scale.
      y = 0.9 * y + 0.1 * s;
      s = amplitude * 3.0 * y;
    }
    buf.channels.push_back(std::move(x));
  }
  return buf;
}

core::AudioBuffer music_like(double rate, double seconds, double gain, std::uint64_t seed, std::size_t channels) {
  return demo::demo_mix(rate, seconds, gain, seed, channels);
}

core::AudioBuffer same_in_all(const std::vector<double>& samples, std::size_t channels, double rate) {
  return core::AudioBuffer{std::vector<std::vector<double>>(channels, samples), rate};
}

std::vector<double> concat(const std::vector<std::vector<double>>& parts) {
  std::vector<double> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Twenty per decade, as for amplitudes: -20 dB gives 0.1 and 0 dB gives 1.
double from_db(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace tarvik::test
