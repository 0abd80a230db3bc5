// MP3 bytes in memory: refusals, and a LAME encode decoded untrimmed with the
// right channels and rate, beside ffmpeg's untrimmed decode.
#include "tarvik/io/mp3_decode.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"
#include "referee.hpp"
#include "tarvik/io/decode.hpp"

namespace tarvik::io::mp3 {
namespace {

using namespace fixtures;

std::vector<std::uint8_t> as_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A decode that succeeds returns a marker that matches none of the expected sentences, so an
// unexpected success fails the comparison and shows up in its message.
std::string error_of(const std::vector<std::uint8_t>& bytes) {
  auto r = decode_mp3(bytes);
  return r ? "(decoded)" : r.error();
}

// The exact sentences tell three stages apart: empty input, bytes in which no format is
// recognised, and a recognised stream that yields no audio.
TEST(DecodeMp3, Refusals) {
  EXPECT_EQ(error_of({}), "cannot decode MP3: no data");
  const std::string probe = "cannot read MP3: unsupported feature: core (probe): no suitable format reader found";
  EXPECT_EQ(error_of(as_bytes("no MPEG frames in here, only words")), probe);
  // An ID3v2 header whose size field says 2, followed by just those two bytes: the tag is complete
  // and no audio follows it. The explicit length 10 keeps the zero bytes in the literal.
  EXPECT_EQ(error_of(as_bytes(std::string("ID3\x04\x00\x00\x00\x00\x00\x02", 10) + "ab")), probe);
  EXPECT_EQ(error_of(as_bytes(std::string(5000, '\0'))), probe);
  // A valid first header with nothing decodable behind it.
  EXPECT_EQ(error_of(as_bytes(std::string("\xFF\xFB\x90\x64", 4))), "cannot decode MP3: no audio decoded");
}

// One encode to check. The channel count also picks which source WAV is encoded, and
// samples_per_frame turns a packet count into an expected length: 1152 for MPEG-1 Layer III, 576
// for MPEG-2.
struct Encoded {
  const char* name;
  const char* lame_args;
  std::size_t channels;
  double rate;
  std::size_t samples_per_frame;
};

// Each case is encoded by the lame tool, then checked twice: its length against ffprobe's packet
// count, its samples against ffmpeg's decode.
TEST(DecodeMp3, LameEncodesDecodeUntrimmed) {
  test::TempDir dir;
  const fs::path src = float_source(dir.path, 1.3);
  tool("sox -D " + q(src) + " -b 16 " + q(dir.path / "s16.wav"));
  // Mono at 22050 Hz, a rate that belongs to MPEG-2, so the shorter frame is covered as well.
  tool("sox -D " + q(src) + " -b 16 -c 1 -r 22050 " + q(dir.path / "m22.wav"));
  const std::vector<Encoded> cases = {
      {"stereo 44.1 kHz CBR 320", "-b 320 -q 0", 2, 44100.0, 1152},
      {"stereo 44.1 kHz VBR", "-V 2", 2, 44100.0, 1152},
      {"mono 22.05 kHz (MPEG-2)", "-b 64 -m m", 1, 22050.0, 576},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path wav = dir.path / (c.channels == 1 ? "m22.wav" : "s16.wav");
    const fs::path mp3 = dir.path / "take.mp3";
    tool("lame --quiet " + std::string(c.lame_args) + " " + q(wav) + " " + q(mp3));
    const std::string bytes = read_bytes(mp3);
    auto got = decode_mp3(as_bytes(bytes));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->channels.size(), c.channels);
    EXPECT_EQ(got->sample_rate, c.rate);
    // Untrimmed: every audio frame whole (the info frame carries none).
    const std::string packets = test::run_tool("ffprobe -v error -select_streams a -count_packets -show_entries "
                                               "stream=nb_read_packets -of csv=p=0 " + q(mp3));
    // Encoder delay and padding stay in, so the length is a whole number of frames and not the
    // source's: 1.3 s at 44.1 kHz is about 57330 samples, or 49.8 frames of 1152.
    EXPECT_EQ(got->len(), std::stoul(packets) * c.samples_per_frame);
    // ffmpeg's decoder, told not to trim, agrees to within decoder rounding.
    const auto theirs = ffmpeg_decode(mp3, c.channels, "-flags2 skip_manual");
    // Fatal on a mismatch, because the loop below indexes both decodes with one frame counter.
    ASSERT_EQ(theirs[0].size(), got->len());
    double worst = 0.0;
    for (std::size_t ch = 0; ch < c.channels; ++ch) {
      for (std::size_t i = 0; i < got->len(); ++i) worst = std::fmax(worst, std::fabs(got->channels[ch][i] - theirs[ch][i]));
    }
    EXPECT_LT(worst, 1e-4);  // two float decoders differ in the last few bits of their synthesis
  }
}

// The content decides the format, not the extension: the file reader must give the same samples as
// the in-memory MP3 decoder.
TEST(DecodeMp3, AnMp3NamedFlacIsReadAsWhatItHolds) {
  test::TempDir dir;
  const fs::path src = float_source(dir.path, 0.5);
  tool("sox -D " + q(src) + " -b 16 " + q(dir.path / "s16.wav"));
  // The ID3v2 tag puts text ahead of the first MPEG frame, so the reader has to get past it as
  // well as disregard the name.
  tool("lame --quiet -b 192 --id3v2-only --tt Title " + q(dir.path / "s16.wav") + " " + q(dir.path / "song.flac"));
  auto whole = decode::read_audio_with_format(dir.path / "song.flac");
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(whole->source_bits, std::nullopt);  // float samples
  auto same = decode_mp3(as_bytes(read_bytes(dir.path / "song.flac")));
  ASSERT_TRUE(same.has_value());
  // Both paths are expected to agree exactly, so no tolerance is allowed here, unlike the
  // comparison with ffmpeg.
  EXPECT_EQ(fixtures::bit_difference(whole->buffer.channels, same->channels), "");
  // MPEG frames declare no length: a region decodes from the start.
  auto part = decode::read_audio_region(dir.path / "song.flac", 3000, 7000);
  ASSERT_TRUE(part.has_value()) << part.error();
  for (std::size_t c = 0; c < 2; ++c) {
    // The region's end is exclusive: 3000 to 7000 is 4000 frames, well inside the roughly 22050 of
    // the source, and they must equal that slice of the whole decode.
    EXPECT_EQ(part->buffer.channels[c], std::vector<double>(whole->buffer.channels[c].begin() + 3000,
                                                            whole->buffer.channels[c].begin() + 7000));
  }
}

TEST(DecodeMp3, OtherStreamsAreNotMp3) {
  test::TempDir dir;
  const fs::path src = float_source(dir.path, 0.2);
  tool("sox -D " + q(src) + " -b 16 " + q(dir.path / "s.flac"));
  // This sentence differs from the probe's refusal: the FLAC stream is recognised as audio, and it
  // is turned down later because its samples do not come out as floats.
  EXPECT_EQ(error_of(as_bytes(read_bytes(dir.path / "s.flac"))),
            "cannot decode MP3: the MP3 decoder did not return float samples");
}

}  // namespace
}  // namespace tarvik::io::mp3
