/*
 * Checks the reading of audio files, whole, by region and as a reference, on files generated in a
 * temporary directory. Samples are first rounded to 24-bit codes and the expected audio is rebuilt
 * from those codes, so buffers can be compared for equality and not within a tolerance. A region
 * is read from an earlier whole reading, whose figures it must keep and whose shape the file must
 * still have. DECODES and REFERENCE_READS run on from read to read, so the tests compare them
 * before and after a call.
 */
#include "tarvik/app/engine/load.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/engine/read_failure.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::app::engine {
namespace {

using test::TempDir;

// 24-bit codes of a buffer (no dither: the test only needs exact samples).
std::vector<std::vector<std::int32_t>> codes24(const core::AudioBuffer& buffer) {
  std::vector<std::vector<std::int32_t>> out;
  for (const auto& channel : buffer.channels) {
    auto& codes = out.emplace_back();
    // 8388608 is 2^23. The clamp keeps 1.0 from becoming 8388608, one above the largest 24-bit
    // code; 0.999 gives 8380219.
    for (double x : channel) codes.push_back(static_cast<std::int32_t>(std::lround(std::clamp(x, -1.0, 0.999) * 8388608.0)));
  }
  return out;
}

core::AudioBuffer from_codes24(const std::vector<std::vector<std::int32_t>>& codes, double rate) {
  core::AudioBuffer out{{}, rate};
  for (const auto& channel : codes) {
    auto& samples = out.channels.emplace_back();
    // Dividing by a power of two is exact in a double, so 4194304 becomes 0.5 with no rounding.
    for (std::int32_t c : channel) samples.push_back(static_cast<double>(c) / 8388608.0);
  }
  return out;
}

TEST(Load, WholeFileIsDecodedMeasuredAndCounted) {
  TempDir dir;
  const auto music = test::music_like(48000, 25, 0.5, 7);
  const auto codes = codes24(music);
  for (const auto container : {io::write::Container::Flac, io::write::Container::Aiff, io::write::Container::Wav}) {
    const auto path = dir.path / (container == io::write::Container::Flac   ? "take.flac"
                                  : container == io::write::Container::Aiff ? "take.aiff"
                                                                            : "take.wav");
    ASSERT_TRUE(io::write::write_codes(path, container, codes, true, 48000));
    const auto before = DECODES.load();
    const auto loaded = load(path);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(DECODES.load(), before + 1);
    // Built from the codes and not from the music, which lost its finer digits when it was rounded
    // to 24 bits.
    const auto expected = from_codes24(codes, 48000);
    EXPECT_EQ(loaded->buffer.channels, expected.channels) << path;
    EXPECT_EQ(loaded->source_bits, 24u);
    EXPECT_EQ(loaded->total_frames, 25u * 48000u);
    EXPECT_EQ(loaded->sample_rate, 48000.0);
    EXPECT_EQ(loaded->channels, 2u);
    EXPECT_EQ(loaded->region_start, 0u);
    EXPECT_TRUE(loaded->is_whole());
    EXPECT_EQ(loaded->measurement.lufs_i, core::analysis::measure(expected).lufs_i);
    // One hundred bins a second: 480 frames each at 48 kHz, 2500 for the 25 seconds.
    EXPECT_EQ(loaded->waveform->bins(), 25u * 100u);
    EXPECT_EQ(loaded->selection, core::analysis::default_selection(expected));
    const Sketch sketch = loaded->sketch();
    // Compares the pointers, so an equal copy of the waveform would fail.
    EXPECT_EQ(sketch.waveform, loaded->waveform) << "a sketch shares the waveform";
    EXPECT_EQ(sketch.selection, loaded->selection);
  }
}

TEST(Load, RegionsKeepTheWholeFilesFigures) {
  TempDir dir;
  const auto path = dir.path / "take.flac";
  const auto codes = codes24(test::music_like(44100, 10, 0.5, 8));
  ASSERT_TRUE(io::write::write_codes(path, io::write::Container::Flac, codes, true, 44100));
  const auto whole = load(path);
  ASSERT_TRUE(whole);

  // The end lies far beyond the 441000 frames of the file and is cut back to them, which leaves
  // 341000 frames.
  const auto region = load_region(*whole, 100000, 1'000'000'000);
  ASSERT_TRUE(region) << region.error();
  EXPECT_EQ(region->region_start, 100000u);
  EXPECT_EQ(region->buffer.len(), 441000u - 100000u) << "an end beyond the file reads to its end";
  // The region's buffer starts at index 0 with frame 100000 of the file.
  EXPECT_EQ(region->buffer.channels[1][0], whole->buffer.channels[1][100000]);
  EXPECT_EQ(region->waveform, whole->waveform);
  EXPECT_EQ(region->measurement.lufs_i, whole->measurement.lufs_i);
  // covers takes positions in the file, not in the buffer, and its end is exclusive: 441000 is one
  // past the last frame.
  EXPECT_TRUE(region->covers(100000, 441000));
  EXPECT_TRUE(region->covers(200000, 300000));
  EXPECT_FALSE(region->covers(99999, 300000));
  EXPECT_FALSE(region->is_whole());

  // The file replaced by one at another rate.
  ASSERT_TRUE(io::write::write_codes(path, io::write::Container::Flac, codes, true, 48000));
  // The earlier reading still says 44100 Hz while the file on disk now says 48000. The same codes
  // were written, so the rate is the one thing that differs, and the region must be refused
  // although its frames exist.
  const auto changed = load_region(*whole, 0, 1000);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), core::display_path(path) +
                                 " changed shape since it was analysed: 2 ch at 48000 Hz, was 2 ch at 44100 Hz");
}

TEST(Load, ReferencesAreCountedAndDropTheirAudio) {
  TempDir dir;
  const auto path = dir.path / "reference.wav";
  ASSERT_TRUE(io::write::write_codes(path, io::write::Container::Wav, codes24(test::music_like(44100, 5, 0.4, 9)),
                                     true, 44100));
  const auto decodes = DECODES.load();
  const auto references = REFERENCE_READS.load();
  const auto m = load_reference(path);
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->lufs_i.has_value());
  // A reference raises both counters: it is a decode like the others and is also counted by
  // itself.
  EXPECT_EQ(DECODES.load(), decodes + 1);
  EXPECT_EQ(REFERENCE_READS.load(), references + 1);
}

TEST(Load, FailuresArePassedOnOrNamed) {
  TempDir dir;
  // In the header below, 36 is the 44 bytes less the first 8. The rate bytes 44 AC are 44100, and
  // 10 B1 02 is 176400, four bytes for each frame of a second.
  const auto empty = dir.path / "empty.wav";
  {
    // A 16-bit stereo WAV whose data chunk is empty.
    const unsigned char header[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                      16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                                      4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    std::ofstream(empty, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
  }
  const std::string shown = core::display_path(empty);
  EXPECT_EQ(load(empty).error(), shown + " contains no audio");
  EXPECT_EQ(load_audio(empty).error(), shown + " contains no audio");
  EXPECT_EQ(load_reference(empty).error(), "reference " + shown + " contains no audio");

  const auto text = dir.path / "notes.flac";
  std::ofstream(text) << "these are notes, not audio\n";
  const auto refused = load(text);
  ASSERT_FALSE(refused);
  // The raw error is turned into short words for the user; it is printed on failure to show what
  // those words were made from.
  EXPECT_EQ(read_failure_words(refused.error(), text), "not an audio file") << refused.error();
}

TEST(Load, NonFiniteSamplesAreKept) {
  TempDir dir;
  const auto path = dir.path / "float.wav";
  auto music = test::music_like(44100, 3, 0.4, 10);
  music.channels[0][1000] = std::numeric_limits<double>::infinity();
  test::write_float_wav(path, music);
  const auto loaded = load(path);
  // An infinite sample does not make load() fail. It is flagged in the measurement, and the
  // refusal is a separate step that the caller has to ask for.
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->source_bits.has_value());
  EXPECT_TRUE(loaded->measurement.non_finite);
  EXPECT_EQ(non_finite_refusal(*loaded), core::display_path(path) +
                                             " holds samples that are not finite numbers (NaN or infinity); Halvane "
                                             "cannot master it");
  const auto sound = dir.path / "sound.wav";
  // The same music with just that sample replaced, so the infinity alone accounts for the refusal
  // above.
  music.channels[0][1000] = 0.0;
  test::write_float_wav(sound, music);
  EXPECT_FALSE(non_finite_refusal(*load(sound)));
}

}  // namespace
}  // namespace tarvik::app::engine
