#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "measurement_bits.hpp"
#include "signals.hpp"
#include "tarvik/core/analysis/measure.hpp"
#include "tarvik/core/float_source.hpp"

namespace tarvik::core::analysis {
namespace {

// Signals that reach every branch of the measurements: lengths below one
// interpolation kernel, one block, exactly one and just past two stretches of
// the reading, channel counts with and without a pair (and the 5.1 weights),
// rates on both sides of the true-peak meter's phase change, silence, a
// constant offset, opposite channels and samples that are not numbers.
struct PiecesCase {
  std::string name;
  AudioBuffer audio;
};

AudioBuffer opposite_channels(AudioBuffer buffer) {
  for (std::size_t i = 0; i < buffer.len(); ++i) buffer.channels[1][i] = -buffer.channels[0][i];
  return buffer;
}

AudioBuffer with_sample(AudioBuffer buffer, std::size_t channel, std::size_t frame, double value) {
  buffer.channels[channel][frame] = value;
  return buffer;
}

AudioBuffer offset_by(AudioBuffer buffer, double dc) {
  for (auto& channel : buffer.channels)
    for (double& x : channel) x += dc;
  return buffer;
}

std::vector<PiecesCase> pieces_cases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  return {
      {"stereo music, 44.1 kHz, 8 s", test::music_like(44100, 8, 0.8, 31)},
      {"mono music, 48 kHz, 6 s", test::music_like(48000, 6, 0.7, 32, 1)},
      {"5.1 noise, 48 kHz, 3 s", test::noise_like(48000, 3, 0.3, 33, 6)},
      {"three channels, 44.1 kHz", test::noise_like(44100, 2, 0.2, 34, 3)},
      {"stereo music, 96 kHz, 7 s", test::music_like(96000, 7, 0.9, 35)},
      {"stereo at 192 kHz (no interpolation)", test::noise_like(192000, 1.5, 0.4, 36)},
      {"exactly one stretch", test::same_in_all(test::white_noise(0.5, 65536, 37), 2, 44100)},
      {"two stretches and a frame", AudioBuffer{{test::white_noise(0.5, 2 * 65536 + 1, 38),
                                                 test::white_noise(0.4, 2 * 65536 + 1, 44)},
                                                44100}},
      {"30 frames", test::same_in_all(test::white_noise(0.5, 30, 39), 2, 44100)},
      {"silence", test::same_in_all(std::vector<double>(100000, 0.0), 2, 44100)},
      {"offset", offset_by(test::noise_like(44100, 4, 0.1, 40), 0.25)},
      {"opposite channels", opposite_channels(test::music_like(44100, 6, 0.5, 41))},
      {"a NaN", with_sample(test::music_like(44100, 6, 0.5, 42), 1, 70000, nan)},
      {"an infinity", with_sample(test::music_like(44100, 6, 0.5, 43), 0, 5, inf)},
  };
}

// Every field of the measurements of a signal read by pieces has the bits of
// the whole buffer's, from the buffer itself and from its float copy.
TEST(MeasurePieces, SameBitsAsTheWholeBuffer) {
  for (const PiecesCase& c : pieces_cases()) {
    const Measurements whole = measure(c.audio);
    EXPECT_EQ(test::measurement_difference(measure(pieces_of(c.audio)), whole), "") << c.name;
    // Narrowed to floats and read back: the same samples as the narrowed
    // buffer widened again.
    FloatSource held{{}, c.audio.sample_rate};
    for (const auto& channel : c.audio.channels) held.channels.emplace_back(channel.begin(), channel.end());
    EXPECT_EQ(test::measurement_difference(measure(pieces_of(held)), measure(widened(held))), "") << c.name;
  }
}

TEST(MeasurePieces, WithoutSamples) {
  for (std::size_t channels : {0u, 1u, 2u}) {
    const AudioBuffer empty{std::vector<std::vector<double>>(channels), 44100};
    EXPECT_EQ(test::measurement_difference(measure(pieces_of(empty)), measure(empty)), "") << channels;
  }
}

TEST(MeasurePieces, ChannelsOfTwoLengthsAreAFault) {
  const AudioBuffer uneven{{std::vector<double>(10, 0.1), std::vector<double>(9, 0.1)}, 44100};
  EXPECT_THROW(measure(pieces_of(uneven)), std::invalid_argument);
}

}  // namespace
}  // namespace tarvik::core::analysis
