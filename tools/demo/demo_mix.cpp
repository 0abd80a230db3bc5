/*
 * Builds the mix frame by frame: elapsed time picks the beat, section and notes, then the inner
 * loop writes the weighted voices to the channels. Snare and hi-hat share one generator, so
 * adding, removing or reordering a draw changes the noise that follows. Drawing outside the
 * channel loop keeps it independent of the channel count.
 */
#include "demo_mix.hpp"

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace tarvik::demo {

core::AudioBuffer demo_mix(double rate, double seconds, double gain, std::uint64_t seed, std::size_t channels) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  core::AudioBuffer buf{std::vector<std::vector<double>>(channels, std::vector<double>(frames, 0.0)), rate};
  const double beat = 0.5;  // 120 bpm
  const double tau = 2.0 * std::numbers::pi;
  const double bass_notes[4] = {55.0, 55.0, 73.42, 65.41};
  const double pad_notes[3] = {220.0, 261.63, 329.63};
  double hat_state = 0.0;
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    const double in_beat = std::fmod(t, beat);
    const auto beat_index = static_cast<std::size_t>(t / beat);
    // Verse (quiet) and chorus (loud) alternate every 8 seconds.
    const double section = std::fmod(t, 16.0) < 8.0 ? 0.45 : 1.0;
    // Pitch starts at 50 + 90 = 140 Hz and settles towards 50 Hz as the inner exponential dies
    // away.
    const double kick = std::exp(-in_beat * 18.0) * std::sin(tau * (50.0 + 90.0 * std::exp(-in_beat * 30.0)) * in_beat);
    const double snare = (beat_index % 2 == 1) ? std::exp(-in_beat * 25.0) * noise(rng) * 0.5 : 0.0;
    // Each note holds for four beats: beat 9 gives 9 / 4 = 2, so 73.42 Hz.
    const double bass_f = bass_notes[(beat_index / 4) % 4];
    const double bass = 0.45 * std::sin(tau * bass_f * t) * (0.6 + 0.4 * std::exp(-in_beat * 4.0));
    double pad = 0.0;
    for (const double f : pad_notes) pad += 0.08 * std::sin(tau * f * t + f);
    // Runs on silent frames too, so the smoothed noise subtracted below is already settled when a
    // hit opens.
    hat_state = 0.3 * hat_state + noise(rng) * 0.7;
    const double hat = (std::fmod(t, beat / 2.0) < 0.03) ? 0.12 * (noise(rng) - hat_state) : 0.0;
    for (std::size_t c = 0; c < channels; ++c) {
      const double pan = channels == 1 ? 1.0 : (c == 0 ? 0.85 : 1.0);
      const double pad_c = channels > 1 && c == 1 ? 0.08 * std::sin(tau * 392.0 * t) : 0.0;
      buf.channels[c][n] = gain * section * (0.55 * kick + 0.35 * snare + bass + pan * pad + pad_c + hat);
    }
  }
  return buf;
}

}  // namespace tarvik::demo
