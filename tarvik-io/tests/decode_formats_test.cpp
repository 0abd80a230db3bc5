// Whole-file decoding of every source format, each checked sample for sample
// against an independent decoder (sox for integer sources, ffmpeg for float
// ones) and for the word length it reports.
#include <gtest/gtest.h>

#include <functional>

#include "fixtures.hpp"
#include "referee.hpp"
#include "tarvik/io/decode.hpp"

namespace tarvik::io::decode {
namespace {

using namespace fixtures;

// sox cannot read 20-bit FLAC, so ffmpeg referees it and the float files.
enum class Referee { sox, ffmpeg };

// One row of the table: how to make the file, which decoder to compare with, and the word length
// and channel count to expect.
struct Case {
  const char* name;
  // Unless a row passes -t or -f, sox and ffmpeg choose the container from this extension. The
  // rows share one folder, so names must differ: fs::copy_file fails on an existing target, and
  // ffmpeg is not told to overwrite.
  const char* file;
  // Makes `file` in the folder from the float source `src`.
  std::function<void(const fs::path& dir, const fs::path& src, const fs::path& out)> make;
  Referee referee;
  std::optional<std::uint32_t> bits;
  std::size_t channels = 2;
};

// -D stops sox adding dither when it cuts the word length. Options apply to the file name after
// them, so `args` shapes the output and leaves the input alone.
void sox_to(const fs::path& src, const std::string& args, const fs::path& out) {
  tool("sox -D " + q(src) + " " + args + " " + q(out));
}

// 20-bit codes can only reach FLAC through a WAV that says 20 valid bits.
void flac20(const fs::path& dir, const fs::path&, const fs::path& out) {
  const fs::path wav = dir / "twenty.wav";
  // 60000 interleaved codes make 30000 stereo frames. The float source is ignored here, and the
  // rate has to be 44100 because the table test expects that of every row.
  write_bytes(wav, wav_bytes(2, 44100, 3, 20, true, random_codes(2 * 30000, 20, 20)));
  tool("flac -s -f -o " + q(out) + " " + q(wav));
}

std::vector<Case> cases() {
  return {
      {"wav 8-bit", "u8.wav", [](auto&, auto& s, auto& o) { sox_to(s, "-b 8", o); }, Referee::sox, 8},
      {"wav 16-bit", "s16.wav", [](auto&, auto& s, auto& o) { sox_to(s, "-b 16", o); }, Referee::sox, 16},
      {"wav 16-bit mono", "m16.wav", [](auto&, auto& s, auto& o) { sox_to(s, "-b 16 -c 1", o); }, Referee::sox,
       16, 1},
      {"wav 24-bit", "s24.wav", [](auto&, auto& s, auto& o) { sox_to(s, "-b 24", o); }, Referee::sox, 24},
      {"wav 32-bit integer", "s32.wav", [](auto&, auto& s, auto& o) { sox_to(s, "-b 32 -e signed", o); },
       Referee::sox, 32},
      {"wav 32-bit float", "f32.wav", [](auto&, auto& s, auto& o) { fs::copy_file(s, o); }, Referee::ffmpeg,
       std::nullopt},
      {"wav 32-bit float, extensible (ffmpeg)", "xf32.wav",
       [](auto&, auto& s, auto& o) { tool("ffmpeg -v error -i " + q(s) + " -c:a pcm_f32le " + q(o)); },
       Referee::ffmpeg, std::nullopt},
      {"aiff 16-bit", "s16.aiff", [](auto&, auto& s, auto& o) { sox_to(s, "-b 16", o); }, Referee::sox, 16},
      {"aiff 24-bit", "s24.aif", [](auto&, auto& s, auto& o) { sox_to(s, "-b 24", o); }, Referee::sox, 24},
      {"aiff-c sowt", "sowt.aifc",
       [](auto&, auto& s, auto& o) { tool("ffmpeg -v error -i " + q(s) + " -c:a pcm_s16le -f aiff " + q(o)); },
       Referee::sox, 16},
      {"aiff-c fl32", "fl32.aiff",
       [](auto&, auto& s, auto& o) { tool("ffmpeg -v error -i " + q(s) + " -c:a pcm_f32be " + q(o)); },
       Referee::ffmpeg, std::nullopt},
      {"flac 16-bit", "s16.flac", [](auto&, auto& s, auto& o) { sox_to(s, "-b 16", o); }, Referee::sox, 16},
      {"flac 20-bit", "s20.flac", flac20, Referee::ffmpeg, 20},
      {"flac 24-bit", "s24.flac",
       [](auto& d, auto& s, auto& o) {
         // The flac tool takes integer PCM, not float, so the source becomes a 24-bit WAV first.
         sox_to(s, "-b 24", d / "for-flac.wav");
         tool("flac -s -f -o " + q(o) + " " + q(d / "for-flac.wav"));
       },
       Referee::sox, 24},
      {"flac 16-bit mono, upper-case extension", "M16.FLAC",
       [](auto&, auto& s, auto& o) { sox_to(s, "-b 16 -c 1 -t flac", o); }, Referee::sox, 16, 1},
  };
}

// Each row makes its file, has it read, then has the referee decode the same file. A failed ASSERT
// leaves the whole test, so the rows after it do not run.
TEST(DecodeFormats, EverySampleEqualsAnIndependentDecode) {
  test::TempDir dir;
  const fs::path src = float_source(dir.path, 1.5);
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path / c.file;
    c.make(dir.path, src, file);
    auto got = read_audio_with_format(file);
    ASSERT_TRUE(got.has_value()) << got.error();
    // Both sides are optionals, so a float row passes only when no word length is reported.
    EXPECT_EQ(got->source_bits, c.bits);
    const auto theirs = c.referee == Referee::sox ? sox_decode(file, c.channels) : ffmpeg_decode(file, c.channels);
    ASSERT_FALSE(theirs.empty() || theirs[0].empty());
    // Exact equality is a fair demand: a code of up to 32 bits divided by a power of two, or a
    // 32-bit float, fits a double without rounding.
    EXPECT_EQ(bit_difference(got->buffer.channels, theirs), "");
    EXPECT_EQ(got->buffer.sample_rate, 44100.0);
  }
}

// 24-bit codes in 32-bit containers (extensible, 24 valid bits) sit in the
// top three bytes. Neither sox nor ffmpeg reads that form, so the referee is
// sox on the same bytes declared as plain 32-bit PCM.
TEST(DecodeFormats, TwentyFourInThirtyTwoIsLeftJustified) {
  test::TempDir dir;
  const auto codes = random_codes(2 * 5000, 24, 3);
  std::vector<std::int32_t> words;
  // Moves each code to the top of the word. The lowest, −8388608, becomes −2^31; −8388608 ÷ 2^23
  // and −2^31 ÷ 2^31 are both −1, so the two files must decode alike.
  for (const auto c : codes) words.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(c) << 8));
  write_bytes(dir.path / "x24.wav", wav_bytes(2, 48000, 4, 24, true, codes));
  write_bytes(dir.path / "plain32.wav", wav_bytes(2, 48000, 4, 32, false, words));
  auto got = read_audio_with_format(dir.path / "x24.wav");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->source_bits, 24u);
  EXPECT_EQ(got->buffer.sample_rate, 48000.0);
  // Relies on random_codes putting the lowest 24-bit code first: only −8388608 ÷ 2^23 gives −1.
  EXPECT_EQ(got->buffer.channels[0][0], -1.0);
  EXPECT_EQ(bit_difference(got->buffer.channels, sox_decode(dir.path / "plain32.wav", 2)), "");
}

// Integer codes written by hand: the scaling is code ÷ 2^(bits−1), whatever
// the container (8-bit WAV unsigned, AIFF big-endian, AIFF-C sowt
// little-endian).
TEST(DecodeFormats, CodesScaleByTheirWordLength) {
  test::TempDir dir;
  // Interleaved stereo: positions 0, 2, 4 and 6 go to channel 0, the rest to channel 1. Both ends
  // of the 8-bit range are here, and only the negative one reaches full scale.
  const std::vector<std::int32_t> codes = {0, 1, -1, 127, -128, 64, -64, 5};
  write_bytes(dir.path / "u8.wav", wav_bytes(2, 8000, 1, 8, false, codes));
  auto w = read_audio_with_format(dir.path / "u8.wav");
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->source_bits, 8u);
  EXPECT_EQ(w->buffer.channels[0], (std::vector<double>{0.0, -1 / 128.0, -1.0, -64 / 128.0}));
  EXPECT_EQ(w->buffer.channels[1], (std::vector<double>{1 / 128.0, 127 / 128.0, 64 / 128.0, 5 / 128.0}));

  std::string big, little;
  // The cast keeps the two's complement bits: −32768 becomes 0x8000, stored as 80 00 here and as
  // 00 80 in the little-endian string.
  for (const std::int32_t c : {0, 32767, -32768, 3}) big += be16(static_cast<std::uint16_t>(c));
  for (const std::int32_t c : {0, 32767, -32768, 3}) little += le16(static_cast<std::uint16_t>(c));
  write_bytes(dir.path / "a.aiff", aiff_bytes(1, 4, 16, 22050.0, "", big));
  write_bytes(dir.path / "b.aifc", aiff_bytes(1, 4, 16, 22050.0, "sowt", little));
  write_bytes(dir.path / "c.aifc", aiff_bytes(1, 4, 16, 22050.0, "NONE", big));
  // NONE is AIFF-C's mark for uncompressed big-endian data, so c.aifc carries the same sample
  // bytes as a.aiff, and all three files must give the same values.
  for (const char* name : {"a.aiff", "b.aifc", "c.aifc"}) {
    SCOPED_TRACE(name);
    auto a = read_audio_with_format(dir.path / name);
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(a->source_bits, 16u);
    EXPECT_EQ(a->buffer.sample_rate, 22050.0);
    EXPECT_EQ(a->buffer.channels[0], (std::vector<double>{0.0, 32767 / 32768.0, -1.0, 3 / 32768.0}));
  }
}

// A 12-bit AIFF stores its codes in 16-bit words: the declared width is the
// word length.
TEST(DecodeFormats, DeclaredWidthBelowTheContainerIsTheWordLength) {
  test::TempDir dir;
  std::string data;
  // The code sits in the top twelve bits with four zero bits below: 2047 becomes 32752, and 32752
  // ÷ 32768 equals 2047 ÷ 2048.
  for (const std::int32_t c : {2047, -2048}) data += be16(static_cast<std::uint16_t>(c << 4));
  write_bytes(dir.path / "twelve.aiff", aiff_bytes(1, 2, 12, 44100.0, "", data));
  auto a = read_audio_with_format(dir.path / "twelve.aiff");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->source_bits, 12u);
  EXPECT_EQ(a->buffer.channels[0], (std::vector<double>{2047 / 2048.0, -1.0}));
}

// The contents, not the extension, must decide how a file is read, in both directions. -t
// overrides the format sox would pick from the name.
TEST(DecodeFormats, AFlacNamedAiffIsReadAsWhatItHolds) {
  test::TempDir dir;
  const fs::path src = float_source(dir.path, 0.5);
  tool("sox -D " + q(src) + " -b 16 -t flac " + q(dir.path / "really-flac.aiff"));
  tool("sox -D " + q(src) + " -b 24 -t aiff " + q(dir.path / "really-aiff.flac"));
  auto a = read_audio_with_format(dir.path / "really-flac.aiff");
  auto b = read_audio_with_format(dir.path / "really-aiff.flac");
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(a->source_bits, 16u);
  EXPECT_EQ(b->source_bits, 24u);
  EXPECT_EQ(bit_difference(a->buffer.channels, sox_decode(dir.path / "really-flac.aiff", 2)), "");
  EXPECT_EQ(bit_difference(b->buffer.channels, sox_decode(dir.path / "really-aiff.flac", 2)), "");
}

// Having no samples is a valid result, not an error: the channel count and word length still come
// through, with each channel empty.
TEST(DecodeFormats, AnEmptyDataChunkGivesNoFrames) {
  test::TempDir dir;
  write_bytes(dir.path / "empty.wav", wav_bytes(2, 44100, 2, 16, false, {}));
  auto w = read_audio_with_format(dir.path / "empty.wav");
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->buffer.channels.size(), 2u);
  EXPECT_EQ(w->buffer.len(), 0u);
  EXPECT_EQ(w->source_bits, 16u);
}

// The arguments are source and target word length. A note appears only when both are known and the
// target is wider; the extra bits are the difference, 24 − 16 = 8 or 24 − 20 = 4.
TEST(WordLengthNote, Table) {
  const std::string warning =
      "warning: writing 24-bit from a 16-bit source: the extra 8 bits carry nothing the input had; written as "
      "asked (a distributor may require the depth), but the file claims more than its origin";
  EXPECT_EQ(word_length_note(16u, 24u), warning);
  EXPECT_EQ(word_length_note(20u, 24u),
            "warning: writing 24-bit from a 20-bit source: the extra 4 bits carry nothing the input had; written as "
            "asked (a distributor may require the depth), but the file claims more than its origin");
  EXPECT_EQ(word_length_note(24u, 24u), std::nullopt);
  EXPECT_EQ(word_length_note(32u, 24u), std::nullopt);
  EXPECT_EQ(word_length_note(20u, 16u), std::nullopt);
  EXPECT_EQ(word_length_note(std::nullopt, 24u), std::nullopt);
  EXPECT_EQ(word_length_note(16u, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tarvik::io::decode
