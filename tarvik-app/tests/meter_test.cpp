/*
 * Checks the loudness and true-peak meter, and the small audio helpers beside it, by direct calls
 * on synthetic signals. The meter steps through a signal in 0.1 s hops and returns two traces with
 * one entry per hop, an entry being empty where there is nothing to report. The same audio goes in
 * as a whole buffer, as pieces and through a read callback, and the results must be equal; a
 * separate case holds the momentary trace against libebur128. The remaining cases cover the
 * meter's JSON, interleaving to floats, level-match gains and the comparison of two renders. No
 * case shares state with another, so they can run in any order.
 */
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "signals.hpp"
#include "tarvik/app/engine/interleave.hpp"
#include "tarvik/app/engine/meter.hpp"
#include "tarvik/app/json/payloads.hpp"
#include "tarvik/app/engine/verify.hpp"
#include "tarvik/core/float_source.hpp"

namespace {

using namespace tarvik;
using app::engine::Meter;

// A window is 0.4 s and a hop 0.1 s, both in frames, so a window spans exactly four hops: at 22050
// Hz, 8820 = 4 * 2205.
TEST(MeterGeometry, WindowAndHopAtCommonRates) {
  struct Case {
    double rate;
    std::uint64_t window, hop;
  };
  for (const Case& c : {Case{44100, 17640, 4410}, Case{48000, 19200, 4800}, Case{96000, 38400, 9600},
                        Case{22050, 8820, 2205}, Case{8000, 3200, 800}}) {
    const auto g = app::engine::meter_geometry(c.rate);
    EXPECT_EQ(g.window, c.window) << c.rate;
    EXPECT_EQ(g.hop, c.hop) << c.rate;
  }
}

// Ten seconds at 48 kHz are 480000 frames, and 480000 / 4800 gives 100 hops. Both traces have that
// full length, because hops before the first complete window keep an empty loudness entry instead
// of being left out.
TEST(Meter, SecondsOfHopAndWindowAt48k) {
  const auto audio = test::noise_like(48000, 10, 0.1, 7);
  const Meter m = app::engine::meter(audio);
  EXPECT_DOUBLE_EQ(m.hop_s, 0.1);
  EXPECT_DOUBLE_EQ(m.window_s, 0.4);
  EXPECT_EQ(m.frames, 100u);
  EXPECT_EQ(m.momentary_lufs.size(), 100u);
  EXPECT_EQ(m.true_peak_dbtp.size(), 100u);
}

// Digital silence has no finite level in dB, so its entries must be empty rather than minus
// infinity or some floor value. Three seconds give 30 hops.
TEST(Meter, SilenceHasNoPeaks) {
  const auto audio = test::same_in_all(std::vector<double>(48000 * 3, 0.0), 2, 48000);
  const Meter m = app::engine::meter(audio);
  ASSERT_EQ(m.frames, 30u);
  for (std::size_t i = 0; i < m.frames; ++i) {
    EXPECT_FALSE(m.true_peak_dbtp[i]) << i;
    EXPECT_FALSE(m.momentary_lufs[i]) << i;
  }
}

TEST(Meter, ShorterThanOneWindow) {
  // 10000 frames at 44.1 kHz: ceil(10000 / 4410) = 3 hops, no full window.
  const auto audio = test::same_in_all(test::sine(1000, 0.5, 0, 44100, 10000), 2, 44100);
  const Meter m = app::engine::meter(audio);
  ASSERT_EQ(m.frames, 3u);
  for (const auto& v : m.momentary_lufs) EXPECT_FALSE(v);
  ASSERT_EQ(m.true_peak_dbtp.size(), 3u);
  // Stops the test on an empty entry, since the check below dereferences the middle one.
  for (const auto& v : m.true_peak_dbtp) ASSERT_TRUE(v);
  // The first and last hops hold the sine's abrupt start and end, whose
  // interpolated overshoot is real; the middle hop is the steady sine.
  EXPECT_NEAR(*m.true_peak_dbtp[1], 20 * std::log10(0.5), 0.1);
}

// The channels exist but have no length. The JSON must still carry the hop and window seconds,
// with empty arrays for the traces.
TEST(Meter, NoFramesGivesEmptyTraces) {
  core::AudioBuffer empty;
  empty.sample_rate = 44100;
  empty.channels.resize(2);
  const Meter m = app::engine::meter(empty);
  EXPECT_EQ(m.frames, 0u);
  EXPECT_TRUE(m.momentary_lufs.empty());
  EXPECT_TRUE(m.true_peak_dbtp.empty());
  EXPECT_EQ(app::json::to_json(m),
            R"({"hop_s":0.1,"window_s":0.4,"frames":0,"momentary_lufs":[],"true_peak_dbtp":[]})");
}

// The meter of a signal read by pieces or a stretch at a time (the source's
// meter reads a long file again as floats or ten seconds at a time) has the
// whole buffer's bits: odd lengths, mono and stereo, both true-peak phase
// counts, silence and no frames; a float copy's pieces meter as the float
// copy widened.
TEST(Meter, OfPiecesHasTheWholeBuffersBits) {
  struct Case {
    const char* name;
    core::AudioBuffer audio;
  };
  core::AudioBuffer no_frames;
  no_frames.sample_rate = 44100;
  no_frames.channels.resize(2);
  core::AudioBuffer odd = test::music_like(44100, 4, 0.9, 61);
  // Cuts four seconds down to 134522 frames: 30 full hops of 4410 and 2222 frames over, so the
  // last hop is a partial one.
  for (auto& channel : odd.channels) channel.resize(3 * 44100 + 2205 + 17);
  const Case cases[] = {
      {"stereo music, 44.1 kHz, odd length", odd},
      {"mono music, 96 kHz", test::music_like(96000, 3, 0.8, 62, 1)},
      {"stereo noise, 48 kHz", test::noise_like(48000, 2, 0.3, 63)},
      {"silence", test::same_in_all(std::vector<double>(48000 * 2, 0.0), 2, 48000)},
      {"no frames", no_frames},
  };
  for (const Case& c : cases) {
    // The reference for the other ways of reading. The comparisons are exact, so whatever the
    // meter carries from one piece to the next must not depend on where the pieces are cut.
    const Meter whole = app::engine::meter(c.audio);
    EXPECT_EQ(app::engine::meter(core::analysis::pieces_of(c.audio)), whole) << c.name;
    // Narrowing to float can change sample values, so this copy is compared with its own widened
    // form and not with `whole`.
    core::FloatSource held{{}, c.audio.sample_rate};
    for (const auto& channel : c.audio.channels) held.channels.emplace_back(channel.begin(), channel.end());
    EXPECT_EQ(app::engine::meter(core::pieces_of(held)), app::engine::meter(core::widened(held))) << c.name;
    // Read a stretch at a time, stretches that divide no hop and the whole.
    for (const std::size_t stretch : {std::size_t{4097}, std::size_t{44100 * 3 + 1}}) {
      std::size_t reads = 0;
      // Copies exactly the range asked for without checking it, so the meter must never ask past
      // the end: the last stretch has to be shortened to the frames that remain.
      const auto read = [&](std::size_t first, std::size_t count) -> core::Result<core::AudioBuffer> {
        ++reads;
        core::AudioBuffer part{{}, c.audio.sample_rate};
        for (const auto& channel : c.audio.channels)
          part.channels.emplace_back(channel.begin() + first, channel.begin() + first + count);
        return part;
      };
      const auto read_by_stretches =
          app::engine::meter_of_stretches(c.audio.channels.size(), c.audio.len(), c.audio.sample_rate, stretch, read);
      ASSERT_TRUE(read_by_stretches) << c.name;
      EXPECT_EQ(*read_by_stretches, whole) << c.name << ", stretches of " << stretch;
      // The length divided by the stretch, rounded up: 134522 frames in stretches of 4097 take 33
      // reads, the last of 3418 frames. A signal without frames takes none and still succeeds.
      EXPECT_EQ(reads, (c.audio.len() + stretch - 1) / stretch) << c.name;
    }
  }
}

// A stretch's failed read ends the meter with its sentence unchanged; a
// reader that hands back another shape than asked for is a fault.
TEST(Meter, OfStretchesPassesAFailedReadOn) {
  // Two seconds are 88200 frames, so stretches of 44100 make two reads: the one at frame 0
  // succeeds and the one at 44100 fails, after part of the signal has already been metered.
  const auto audio = test::noise_like(44100, 2, 0.3, 64);
  const auto failing = [](std::size_t first, std::size_t) -> core::Result<core::AudioBuffer> {
    if (first > 0) return core::fail("mix.wav changed length since it was analysed: 44100 frames, was 88200");
    return core::AudioBuffer{{std::vector<double>(44100, 0.1), std::vector<double>(44100, 0.1)}, 44100};
  };
  const auto failed = app::engine::meter_of_stretches(2, audio.len(), 44100, 44100, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "mix.wav changed length since it was analysed: 44100 frames, was 88200");
  const auto one_channel = [](std::size_t, std::size_t count) -> core::Result<core::AudioBuffer> {
    return core::AudioBuffer{{std::vector<double>(count, 0.1)}, 44100};
  };
  // Two channels are announced and one comes back. That is a programming error, so it is thrown,
  // while a failed read is returned as a result.
  EXPECT_THROW((void)app::engine::meter_of_stretches(2, audio.len(), 44100, 44100, one_channel), std::logic_error);
}

// libebur128's momentary loudness after each hop is the independent meter.
TEST(Meter, MomentaryAgreesWithLibebur128) {
  const double rate = 44100;
  const auto audio = test::music_like(rate, 20, 0.5, 3);
  const Meter m = app::engine::meter(audio);
  ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_M);
  ASSERT_NE(st, nullptr);
  const std::size_t hop = 4410;
  // One hop of interleaved stereo, refilled on each pass. The library is given the count in
  // frames, not samples, so leftovers behind a short last hop are not read.
  std::vector<double> frames(hop * 2);
  std::size_t compared = 0;
  for (std::size_t i = 0; i < m.frames; ++i) {
    const std::size_t from = i * hop, to = std::min(from + hop, audio.len());
    for (std::size_t f = from; f < to; ++f) {
      frames[(f - from) * 2] = audio.channels[0][f];
      frames[(f - from) * 2 + 1] = audio.channels[1][f];
    }
    // Must come before the skips below: the library keeps its own history, and a hop left out
    // would shift every later window. Its first full window is complete at i = 3, after 4 * 4410 =
    // 17640 frames.
    ebur128_add_frames_double(st, frames.data(), to - from);
    if (i < 3 || to - from < hop) continue;  // before the first full window, or a partial last hop
    double reference = 0;
    ASSERT_EQ(ebur128_loudness_momentary(st, &reference), EBUR128_SUCCESS);
    // Near silence the reference can be minus infinity, and below -70 LUFS the two meters are not
    // held to agree.
    if (!std::isfinite(reference) || reference < -70) continue;
    ASSERT_TRUE(m.momentary_lufs[i]) << i;
    EXPECT_NEAR(*m.momentary_lufs[i], reference, 0.1) << i;
    ++compared;
  }
  ebur128_destroy(&st);
  // Keeps the test from passing because nearly every hop was skipped; 20 s give about 200 hops.
  EXPECT_GT(compared, 150u);
}

// The louder tone is in the second channel, so reporting the first (about -12 dB) or an average
// would miss the expected -6.02 dB.
TEST(Meter, PeakIsLoudestChannel) {
  const double rate = 48000;
  core::AudioBuffer audio;
  audio.sample_rate = rate;
  audio.channels.push_back(test::sine(997, 0.25, 0, rate, 48000));
  audio.channels.push_back(test::sine(997, 0.5, 0, rate, 48000));
  const Meter m = app::engine::meter(audio);
  for (const auto& v : m.true_peak_dbtp) {
    ASSERT_TRUE(v);
    EXPECT_NEAR(*v, 20 * std::log10(0.5), 0.05);
  }
}

// An empty entry and an infinity both become null, as JSON has no infinity. The float 0.1f must
// print as 0.1, not with the digits it gains when widened to double.
TEST(MeterJson, NullsAndShortestNumbers) {
  Meter m;
  m.hop_s = 0.1;
  m.window_s = 0.4;
  m.frames = 3;
  m.momentary_lufs = {std::nullopt, -23.5f, 0.1f};
  m.true_peak_dbtp = {-1.25f, std::nullopt, std::numeric_limits<float>::infinity()};
  EXPECT_EQ(app::json::to_json(m),
            R"({"hop_s":0.1,"window_s":0.4,"frames":3,"momentary_lufs":[null,-23.5,0.1],)"
            R"("true_peak_dbtp":[-1.25,null,null]})");
}

// The range is half open: frames 1 and 2 of three channels give six values, and 2 to 2 gives none.
TEST(Interleave, FrameByFrameAsF32) {
  const std::vector<std::vector<double>> channels{{0.0, 1.0, 2.0, 3.0}, {10.0, 11.0, 12.0, 13.0}, {0.1, 0.2, 0.3, 0.4}};
  EXPECT_EQ(app::engine::interleave_f32(channels, 1, 3),
            (std::vector<float>{1.0f, 11.0f, 0.2f, 2.0f, 12.0f, 0.3f}));
  EXPECT_TRUE(app::engine::interleave_f32(channels, 2, 2).empty());
}

// The wanted pair is the input's gain, then the master's, in dB. Only the louder side is lowered,
// by the difference: -20 - (-12) = -8 for the master. A missing or NaN loudness leaves both at 0.
TEST(LevelMatch, LouderSideTurnedDown) {
  using app::engine::LevelMatch;
  using app::engine::level_match;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    bool on;
    std::optional<double> master, input;
    LevelMatch want;
  };
  const Case cases[] = {
      {true, -12.0, -20.0, {0.0, -8.0}},   // master louder
      {false, -12.0, -20.0, {0.0, 0.0}},   // matching off
      {true, std::nullopt, -20.0, {0.0, 0.0}},
      {true, -12.0, std::nullopt, {0.0, 0.0}},
      {true, nan, -20.0, {0.0, 0.0}},
      {true, -16.0, -14.0, {-2.0, 0.0}},   // master quieter
      {true, -14.0, -14.0, {0.0, 0.0}},
  };
  for (const Case& c : cases) EXPECT_EQ(level_match(c.on, c.master, c.input), c.want);
}

TEST(CompareRenders, Table) {
  using app::engine::compare_renders;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto same = compare_renders({{0.5, 0.25}, {0.1, 0.2}}, {{0.5, 0.25}, {0.1, 0.2}});
  EXPECT_EQ(same, (app::engine::Verification{0.0, -inf, 2, true}));
  const auto off = compare_renders({{0.5, 0.25}}, {{0.5, 0.15}});
  EXPECT_FALSE(off.identical);
  EXPECT_NEAR(off.max_abs_diff, 0.1, 1e-15);
  EXPECT_NEAR(off.diff_db, -20.0, 1e-12);
  // Differing shapes count as a full-scale difference of 1.0, or 0 dB, even though the samples
  // present on both sides are equal.
  EXPECT_EQ(compare_renders({{0.5}}, {{0.5}, {0.5}}), (app::engine::Verification{1.0, 0.0, 1, false}));
  EXPECT_EQ(compare_renders({{0.5, 0.1}}, {{0.5}}), (app::engine::Verification{1.0, 0.0, 2, false}));
  EXPECT_EQ(compare_renders({}, {}), (app::engine::Verification{0.0, -inf, 0, true}));
  // A NaN difference is never the largest, but NaN against a number differs.
  const auto nan_side = compare_renders({{nan, 0.5}}, {{0.5, 0.5}});
  EXPECT_EQ(nan_side.max_abs_diff, 0.0);
  // A largest difference of zero therefore does not prove two renders equal; `identical` has to be
  // read for that.
  EXPECT_FALSE(nan_side.identical);
}

}  // namespace
