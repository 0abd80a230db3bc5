#pragma once
// Test signals, generated in the test so each fixture shows what it checks.
#include <cstdint>
#include <vector>

#include "tarvik/core/buffer.hpp"

namespace tarvik::test {

// amplitude·sin(2π·freq·n/rate + phase), phase in radians.
std::vector<double> sine(double freq, double amplitude, double phase, double rate, std::size_t frames);

// Uniform white noise in [−amplitude, amplitude), reproducible from the seed.
std::vector<double> white_noise(double amplitude, std::size_t frames, std::uint64_t seed);

// A music-like stereo mix: kick and snare hits, a bass line, a pad chord and
// a noisy hi-hat, with a quiet verse and a loud chorus. `gain` scales it.
core::AudioBuffer music_like(double rate, double seconds, double gain, std::uint64_t seed, std::size_t channels = 2);

// Pink-ish noise (white noise through a gentle low-pass), stereo-decorrelated.
core::AudioBuffer noise_like(double rate, double seconds, double amplitude, std::uint64_t seed,
                             std::size_t channels = 2);

// `frames` frames of `channels` copies of one sequence.
core::AudioBuffer same_in_all(const std::vector<double>& samples, std::size_t channels, double rate);

// Sequences one after another.
std::vector<double> concat(const std::vector<std::vector<double>>& parts);

// dBFS level as linear amplitude.
double from_db(double db);

}  // namespace tarvik::test
