#pragma once
// A synthesised, music-like mix for demos, tests and benchmarks: kick and
// snare hits, a bass line, a pad chord and a noisy hi-hat at 120 bpm, with a
// quiet verse and a loud chorus alternating every 8 seconds.
#include <cstddef>
#include <cstdint>

#include "tarvik/core/buffer.hpp"

namespace tarvik::demo {

// `seconds` of the mix at `rate` Hz; `gain` scales it (1.0 peaks near full
// scale in the chorus); the same seed gives the same samples. Mono gets the
// centre of the stereo mix; more channels repeat the right one.
core::AudioBuffer demo_mix(double rate, double seconds, double gain, std::uint64_t seed, std::size_t channels = 2);

}  // namespace tarvik::demo
