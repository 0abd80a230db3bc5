// The meter's two traces of a signal never held whole: the momentary
// loudness of a signal read by pieces or given a stretch at a time, and the
// per-hop true peak of a channel given a piece at a time, have the bits of
// the whole-buffer functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>

#include "signals.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/momentary.hpp"
#include "tarvik/core/analysis/truepeak.hpp"

namespace tarvik::core::analysis {
namespace {

// Odd lengths (none a whole number of hops, one shorter than a loudness
// block, one shorter than the interpolation kernel), mono and stereo, both
// sides of the true-peak meter's phase change, a sample that is not a
// number, and peaks between the last samples.
struct MeterPiecesCase {
  std::string name;
  AudioBuffer audio;
};

AudioBuffer cut_to(AudioBuffer buffer, std::size_t frames) {
  for (auto& channel : buffer.channels) channel.resize(frames);
  return buffer;
}

std::vector<MeterPiecesCase> meter_pieces_cases() {
  AudioBuffer with_nan = test::music_like(44100, 3, 0.5, 53);
  with_nan.channels[1][20000] = std::numeric_limits<double>::quiet_NaN();
  return {
      {"stereo music, 44.1 kHz, 5 s and 777 frames", cut_to(test::music_like(44100, 6, 0.9, 51), 5 * 44100 + 777)},
      {"mono music, 44.1 kHz, 3 s and 1 frame", cut_to(test::music_like(44100, 4, 0.8, 52, 1), 3 * 44100 + 1)},
      {"stereo music, 96 kHz, 4 s and 4801 frames", cut_to(test::music_like(96000, 5, 0.9, 54), 4 * 96000 + 4801)},
      {"mono noise, 96 kHz, 2 s and 13 frames", cut_to(test::noise_like(96000, 3, 0.4, 55, 1), 2 * 96000 + 13)},
      {"stereo, shorter than a loudness block", cut_to(test::music_like(44100, 1, 0.7, 56), 12345)},
      {"stereo, 30 frames", cut_to(test::music_like(44100, 1, 0.7, 57), 30)},
      {"stereo with a NaN, 44.1 kHz", with_nan},
      // Its last hop is 40 frames, whose points between samples of a tone
      // near a quarter of the rate pass its samples: the channel's end is
      // interpolated too.
      {"a bright tone ending 40 frames into a hop",
       test::same_in_all(test::sine(9900, 0.5, 0.3, 44100, 2 * 4410 + 40), 2, 44100)},
  };
}

// Pieces of these sizes (frames): one frame, sizes that divide neither the
// 44.1 kHz hop (4410) nor the 96 kHz hop (9600), one larger than a hop, and
// the whole channel at once.
constexpr std::size_t meter_piece_sizes[] = {1, 1000, 4097, 9601, 1u << 30};

TEST(MeterPieces, PerHopTruePeakGivenAPieceAtATimeHasTheWholeChannelsBits) {
  for (const MeterPiecesCase& c : meter_pieces_cases()) {
    const std::uint64_t hop = block_geometry(c.audio.sample_rate).hop;
    for (std::size_t ch = 0; ch < c.audio.channels.size(); ++ch) {
      const std::vector<double>& x = c.audio.channels[ch];
      const std::vector<double> whole = true_peak_per_hop(x, hop, c.audio.sample_rate);
      for (const std::size_t size : meter_piece_sizes) {
        TruePeakPerHop meter(c.audio.sample_rate, hop, x.size());
        for (std::size_t first = 0; first < x.size(); first += size)
          meter.add(std::span<const double>(x).subspan(first, std::min(size, x.size() - first)));
        EXPECT_EQ(std::move(meter).per_hop(), whole) << c.name << ", channel " << ch << ", pieces of " << size;
      }
      EXPECT_EQ(true_peak_per_hop_of_pieces(pieces_of(c.audio), ch, hop), whole) << c.name << ", channel " << ch;
    }
  }
}

TEST(MeterPieces, MomentaryLoudnessOfPiecesHasTheWholeBuffersBits) {
  for (const MeterPiecesCase& c : meter_pieces_cases()) {
    const auto whole = momentary_loudness(c.audio.channels, c.audio.sample_rate);
    EXPECT_EQ(momentary_loudness(pieces_of(c.audio)), whole) << c.name;
  }
  // Channels of unequal lengths give no trace either way.
  AudioBuffer ragged = test::music_like(44100, 2, 0.5, 58);
  ragged.channels[1].resize(ragged.len() - 1);
  EXPECT_TRUE(momentary_loudness(ragged.channels, ragged.sample_rate).empty());
  EXPECT_TRUE(momentary_loudness(pieces_of(ragged)).empty());
}

TEST(MeterPieces, MomentaryLoudnessGivenAStretchAtATimeHasTheWholeBuffersBits) {
  for (const MeterPiecesCase& c : meter_pieces_cases()) {
    const auto whole = momentary_loudness(c.audio.channels, c.audio.sample_rate);
    for (const std::size_t size : meter_piece_sizes) {
      MomentaryLoudnessMeter meter(c.audio.channels.size(), c.audio.sample_rate);
      for (std::size_t first = 0; first < c.audio.len(); first += size)
        meter.add(c.audio.channels, first, std::min(size, c.audio.len() - first));
      EXPECT_EQ(meter.lufs(), whole) << c.name << ", stretches of " << size;
      EXPECT_EQ(meter.integrated(), integrated_loudness(c.audio.channels, c.audio.sample_rate))
          << c.name << ", stretches of " << size;
    }
  }
  // Nothing given, and a rate without blocks: empty as the whole is.
  EXPECT_TRUE(MomentaryLoudnessMeter(2, 44100).lufs().empty());
  EXPECT_TRUE(MomentaryLoudnessMeter(2, 0.5).lufs().empty());
  EXPECT_FALSE(MomentaryLoudnessMeter(2, 44100).integrated());
}

TEST(MeterPieces, NoMoreSamplesThanTheChannelHolds) {
  TruePeakPerHop meter(44100, 4410, 100);
  meter.add(std::vector<double>(100, 0.5));
  EXPECT_THROW(meter.add(std::vector<double>(1, 0.5)), std::logic_error);
  EXPECT_TRUE(true_peak_per_hop_of_pieces(pieces_of(test::music_like(44100, 1, 0.5, 59)), 2, 4410).empty());
  EXPECT_TRUE(TruePeakPerHop(44100, 0, 100).per_hop().empty());
}

}  // namespace
}  // namespace tarvik::core::analysis
