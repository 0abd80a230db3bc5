// The command-line program against inputs and arguments that once made it
// report a failure as success, spend out of all proportion to the input, or
// leave an incomplete file under a final name. Each case is made here from a
// generated file; a refusal is exit 1, one sentence, and nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "program_run.hpp"
#include "referee.hpp"
#include "signals.hpp"

namespace tarvik::app::headless {
namespace {

namespace fs = std::filesystem;
using test::ProgramRun;
using test::quoted;

// Every run is bounded: a hang fails the case instead of the suite.
ProgramRun run(const std::vector<std::string>& args, const fs::path& scratch) {
  return test::run_program("timeout 120 ", test::app_program, args, scratch);
}

fs::path demo_mix(const fs::path& dir, const std::string& name, double seconds, double rate) {
  const auto path = dir / name;
  test::run_tool(quoted(test::demo_tool.string()) + " " + quoted(path.string()) + " --seconds " +
                 std::to_string(seconds) + " --rate " + std::to_string(rate));
  return path;
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
}

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void save(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// A 8-bit mono WAV of `frames` samples of a slow ramp, declaring `rate` Hz.
std::vector<std::uint8_t> tiny_wav(std::uint32_t rate, std::size_t frames) {
  std::vector<std::uint8_t> b;
  for (char c : std::string("RIFF")) b.push_back(static_cast<std::uint8_t>(c));
  put_le(b, 36 + frames, 4);
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<std::uint8_t>(c));
  put_le(b, 16, 4);
  put_le(b, 1, 2);     // PCM
  put_le(b, 1, 2);     // mono
  put_le(b, rate, 4);  // rate
  put_le(b, rate, 4);  // byte rate: one byte a frame
  put_le(b, 1, 2);     // block align
  put_le(b, 8, 2);     // bits
  for (char c : std::string("data")) b.push_back(static_cast<std::uint8_t>(c));
  put_le(b, frames, 4);
  for (std::size_t i = 0; i < frames; ++i) b.push_back(static_cast<std::uint8_t>(128 + (i * 7) % 100 - 50));
  if (frames % 2 == 1) b.push_back(0);
  return b;
}

// A 16-bit mono AIFF of `frames` samples whose COMM rate is the ten bytes
// given.
std::vector<std::uint8_t> tiny_aiff(const std::vector<std::uint8_t>& rate, std::size_t frames) {
  std::vector<std::uint8_t> b;
  for (char c : std::string("FORM")) b.push_back(static_cast<std::uint8_t>(c));
  put_be(b, 4 + 26 + 16 + 2 * frames, 4);
  for (char c : std::string("AIFFCOMM")) b.push_back(static_cast<std::uint8_t>(c));
  put_be(b, 18, 4);
  put_be(b, 1, 2);
  put_be(b, frames, 4);
  put_be(b, 16, 2);
  b.insert(b.end(), rate.begin(), rate.end());
  for (char c : std::string("SSND")) b.push_back(static_cast<std::uint8_t>(c));
  put_be(b, 8 + 2 * frames, 4);
  put_be(b, 0, 8);
  for (std::size_t i = 0; i < frames; ++i) put_be(b, static_cast<std::uint16_t>(static_cast<std::int16_t>((i * 977) % 20000) - 10000), 2);
  return b;
}

// A loudness no master under the ceiling can measure was chased with a gain
// of 150 dB and more, which the limiter cannot hold: the file went over its
// ceiling while the landing line read the target. It is refused before the
// analysis, and a loud but reachable target still lands under the ceiling.
TEST(HeadlessFaults, UnreachableLoudnessIsRefusedBeforeAnythingIsWritten) {
  test::TempDir dir;
  const auto input = demo_mix(dir.path, "mix.wav", 10, 48000);
  for (const char* loudness : {"150", "175", "300", "6"}) {
    const auto out = dir.path / (std::string("out ") + loudness);
    const ProgramRun r = run({"--headless", "export", input.string(), out.string(), "--loudness", loudness, "--rows",
                              "24-48", "--containers", "wav"},
                             dir.path);
    EXPECT_EQ(r.status, 1) << loudness << ": " << r.out;
    EXPECT_EQ(r.err, "the target of " + std::to_string(std::stoi(loudness)) +
                         ".00 LUFS cannot be reached: no master of 2 channel(s) under the -1.0 dBTP ceiling measures "
                         "more than 5.82 LUFS\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(out)) << loudness;
  }
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const auto out = dir.path / "loud";
  const ProgramRun r = run({"--headless", "export", input.string(), out.string(), "--loudness", "-3", "--rows", "24-48",
                            "--containers", "wav"},
                           dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(entries(out), 1u);
  const auto peak = test::ffmpeg_true_peak_dbtp(out / "mix master 24-48.wav");
  ASSERT_TRUE(peak.has_value());
  EXPECT_LE(*peak, -1.0 + 0.05) << "ffmpeg's true peak against the ceiling (its 4x oversampling reads a little high)";
}

// A header's rate, not its frames, once sized the work: a 1,044-byte WAV
// declaring 4,294,967,295 Hz took 933 MB and wrote nine one-sample masters. A
// rate above any real recording's is refused by the reader, before the
// analysis; the highest real one is still read.
TEST(HeadlessFaults, DeclaredRateAboveAnyRecordingIsRefusedByTheReader) {
  test::TempDir dir;
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string rate_words;
  };
  const std::vector<Case> cases{
      {"huge.wav", tiny_wav(4294967295u, 1000), "4294967295"},
      {"giga.wav", tiny_wav(2000000000u, 1000), "2000000000"},
      {"above.wav", tiny_wav(768001u, 1000), "768001"},
      // 2^31 × (1 + almost 1): the rate just under 2^32.
      {"huge.aiff", tiny_aiff({0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1000), "4294967295"},
  };
  for (const auto& c : cases) {
    const auto input = dir.path / c.name;
    save(input, c.bytes);
    const auto out = dir.path / ("out " + c.name);
    const ProgramRun r = run({"--headless", "export", input.string(), out.string()}, dir.path);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.out;
    EXPECT_EQ(r.err, "cannot read " + input.string() + ": sample rate " + c.rate_words +
                         " Hz is above 768000 Hz, the highest rate audio is recorded at\n")
        << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
  const auto release_out = dir.path / "release";
  const ProgramRun r = run({"--headless", "release", release_out.string(), "--", (dir.path / "huge.wav").string(),
                            (dir.path / "giga.wav").string()},
                           dir.path);
  // The release names the track it could not read; its log line carries the
  // reader's sentence.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.last_err(), "huge.wav: the file could not be read");
  EXPECT_NE(r.err.find("sample rate 4294967295 Hz is above 768000 Hz"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(release_out));
}

// A second COMM at 8000 Hz was passed over unread and the file mastered at
// the first one's rate; a second fmt at another rate set the rate of a WAV.
// Two headers for one sound are malformed: which one it follows is a guess.
TEST(HeadlessFaults, SecondHeaderChunkIsRefusedAsMalformed) {
  test::TempDir dir;
  auto aiff = tiny_aiff({0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 4410);  // 44100 Hz
  {
    std::vector<std::uint8_t> comm(aiff.begin() + 12, aiff.begin() + 38);
    const std::vector<std::uint8_t> rate_8000{0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0};
    std::copy(rate_8000.begin(), rate_8000.end(), comm.begin() + 16);
    aiff.insert(aiff.begin() + 38, comm.begin(), comm.end());
    std::vector<std::uint8_t> form;
    put_be(form, aiff.size() - 8, 4);
    std::copy(form.begin(), form.end(), aiff.begin() + 4);
  }
  auto wav = tiny_wav(44100, 4410);
  {
    std::vector<std::uint8_t> fmt(wav.begin() + 12, wav.begin() + 36);
    std::vector<std::uint8_t> rate;
    put_le(rate, 8000, 4);
    std::copy(rate.begin(), rate.end(), fmt.begin() + 12);  // the rate
    std::copy(rate.begin(), rate.end(), fmt.begin() + 16);  // the byte rate, one byte a frame
    wav.insert(wav.begin() + 36, fmt.begin(), fmt.end());
    std::vector<std::uint8_t> riff;
    put_le(riff, wav.size() - 8, 4);
    std::copy(riff.begin(), riff.end(), wav.begin() + 4);
  }
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"two comm.aiff", aiff, "malformed stream: aiff: more than one COMM chunk"},
      {"two fmt.wav", wav, "Ill-formed WAVE file: more than one fmt chunk"},
  };
  for (const auto& c : cases) {
    const auto input = dir.path / c.name;
    save(input, c.bytes);
    const auto out = dir.path / ("out " + c.name);
    const ProgramRun r = run({"--headless", "export", input.string(), out.string()}, dir.path);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.out;
    EXPECT_EQ(r.err, "cannot read " + input.string() + ": " + c.reason + "\n");
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
}

// A 2 s 16-bit 44.1 kHz FLAC made by sox from a demo mix; its bytes.
std::vector<std::uint8_t> seed_flac(const fs::path& dir) {
  const auto mix = demo_mix(dir, "seed.wav", 2, 44100);
  const auto flac = dir / "seed.flac";
  test::run_tool("sox " + quoted(mix.string()) + " -b 16 " + quoted(flac.string()));
  std::ifstream in(flac, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// STREAMINFO's 20-bit rate and 36-bit length, at their fixed places after
// "fLaC" and the block header.
void set_streaminfo_rate(std::vector<std::uint8_t>& b, std::uint32_t rate) {
  b[18] = static_cast<std::uint8_t>(rate >> 12);
  b[19] = static_cast<std::uint8_t>(rate >> 4);
  b[20] = static_cast<std::uint8_t>((b[20] & 0x0F) | ((rate & 0x0F) << 4));
}
void clear_streaminfo_length(std::vector<std::uint8_t>& b) {
  b[21] &= 0xF0;
  for (int k = 22; k < 26; ++k) b[k] = 0;
}

// The frames say 44.1 kHz and STREAMINFO 96 kHz: mastered at 96 kHz the
// 2 s became a 0.92 s master. Refused as a change of channels or depth is.
TEST(HeadlessFaults, FlacWhoseFramesDisagreeWithStreaminfoRateIsRefused) {
  if (!test::have_tool("sox")) GTEST_SKIP() << "sox missing";
  test::TempDir dir;
  auto bytes = seed_flac(dir.path);
  set_streaminfo_rate(bytes, 96000);
  const auto input = dir.path / "rate.flac";
  save(input, bytes);
  const auto out = dir.path / "out";
  const ProgramRun r = run({"--headless", "export", input.string(), out.string()}, dir.path);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "cannot decode " + input.string() + ": malformed stream: flac: sample rate changed mid-stream\n");
  EXPECT_FALSE(fs::exists(out));
}

// Without a declared length, a last frame that fails its CRC was taken for a
// cut end and mastered short. It is damage; a stream that simply ends early
// is still mastered from what is there.
TEST(HeadlessFaults, FlacLastFrameFailingItsCrcIsDamageNotAnEnd) {
  if (!test::have_tool("sox")) GTEST_SKIP() << "sox missing";
  test::TempDir dir;
  auto bytes = seed_flac(dir.path);
  clear_streaminfo_length(bytes);
  auto damaged = bytes;
  damaged.back() ^= 0x5A;  // the last frame's CRC-16
  const auto input = dir.path / "crc.flac";
  save(input, damaged);
  const auto out = dir.path / "out";
  const ProgramRun r = run({"--headless", "export", input.string(), out.string(), "--rows", "16-44.1", "--containers",
                            "flac"},
                           dir.path);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "cannot decode " + input.string() + ": malformed stream: flac: frame CRC mismatch\n");
  EXPECT_FALSE(fs::exists(out));

  auto cut = bytes;
  cut.resize(cut.size() - 700);
  const auto short_input = dir.path / "cut.flac";
  save(short_input, cut);
  const auto short_out = dir.path / "short";
  const ProgramRun ended = run({"--headless", "export", short_input.string(), short_out.string(), "--rows", "16-44.1",
                                "--containers", "flac"},
                               dir.path);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_TRUE(fs::exists(short_out / "cut master 16-44.1.flac"));
}

// An MP3 of more than two channels failed after every other master was
// written; it is refused before anything is.
TEST(HeadlessFaults, Mp3OfMoreThanTwoChannelsIsRefusedBeforeAnyMaster) {
  test::TempDir dir;
  for (const std::size_t channels : {3u, 6u, 8u}) {
    const auto input = dir.path / ("wide " + std::to_string(channels) + ".wav");
    test::write_float_wav(input, test::music_like(48000, 3, 0.3, 40 + channels, channels));
    const auto out = dir.path / ("out " + std::to_string(channels));
    const ProgramRun r = run({"--headless", "export", input.string(), out.string(), "--mp3"}, dir.path);
    EXPECT_EQ(r.status, 1) << channels;
    EXPECT_EQ(r.last_err(), "the MP3 was not written: cannot write MP3 with " + std::to_string(channels) + " channels");
    EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(out)) << channels;
  }
}

// An empty <dir> was refused after the whole analysis as "cannot create :
// Invalid argument", and a folder part longer than a name may be left its
// parents created. Both are refused before anything is read or made.
TEST(HeadlessFaults, FolderThatCannotBeMadeIsRefusedAtOnce) {
  test::TempDir dir;
  const std::string missing = (dir.path / "missing.wav").string();
  const auto parent = dir.path / "parent";
  const auto long_folder = parent / std::string(256, 'a');
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases{
      {{"--headless", "export", missing, ""}, "<dir> needs a value"},
      {{"--headless", "release", "", "--", missing}, "<dir> needs a value"},
      {{"--headless", "export", missing, long_folder.string()},
       "cannot create " + long_folder.string() + ": File name too long"},
      {{"--headless", "release", long_folder.string(), "--", missing},
       "cannot create " + long_folder.string() + ": File name too long"},
  };
  for (const auto& c : cases) {
    const ProgramRun r = run(c.args, dir.path);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(parent));
  }
}

}  // namespace
}  // namespace tarvik::app::headless
