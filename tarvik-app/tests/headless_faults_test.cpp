// The command-line program against inputs and arguments that once made it
// report a failure as success, spend out of all proportion to the input, or
// leave an incomplete file under a final name. Each case is made here from a
// generated file; a refusal is exit 1, one sentence, and nothing written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "program_run.hpp"
#include "tarvik/app/headless/export_mode.hpp"
#include "tarvik/app/headless/release_mode.hpp"
#include "referee.hpp"
#include "signals.hpp"

namespace tarvik::app::headless {
namespace {

namespace fs = std::filesystem;
using test::ProgramRun;
using test::quoted;

// Every run is bounded: a hang fails the case instead of the suite.
ProgramRun run_bounded(const std::vector<std::string>& args, const fs::path& scratch) {
  return test::run_program("timeout 120 ", test::app_program, args, scratch);
}

fs::path demo_mix_in(const fs::path& dir, const std::string& name, double seconds, double rate) {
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
std::vector<std::uint8_t> tiny_wav_bytes(std::uint32_t rate, std::size_t frames) {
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
  const auto input = demo_mix_in(dir.path, "mix.wav", 10, 48000);
  // Past 46 LUFS the target is outside the window's range and refused as
  // such (the in-process table below).
  for (const char* loudness : {"6", "30", "46"}) {
    const auto out = dir.path / (std::string("out ") + loudness);
    const ProgramRun r = run_bounded({"--headless", "export", input.string(), out.string(), "--loudness", loudness, "--rows",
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
  const ProgramRun r = run_bounded({"--headless", "export", input.string(), out.string(), "--loudness", "-3", "--rows", "24-48",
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
      {"huge.wav", tiny_wav_bytes(4294967295u, 1000), "4294967295"},
      {"giga.wav", tiny_wav_bytes(2000000000u, 1000), "2000000000"},
      {"above.wav", tiny_wav_bytes(768001u, 1000), "768001"},
      // 2^31 × (1 + almost 1): the rate just under 2^32.
      {"huge.aiff", tiny_aiff({0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1000), "4294967295"},
  };
  for (const auto& c : cases) {
    const auto input = dir.path / c.name;
    save(input, c.bytes);
    const auto out = dir.path / ("out " + c.name);
    const ProgramRun r = run_bounded({"--headless", "export", input.string(), out.string()}, dir.path);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.out;
    EXPECT_EQ(r.err, "cannot read " + input.string() + ": sample rate " + c.rate_words +
                         " Hz is above 768000 Hz, the highest rate audio is recorded at\n")
        << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
  const auto release_out = dir.path / "release";
  const ProgramRun r = run_bounded({"--headless", "release", release_out.string(), "--", (dir.path / "huge.wav").string(),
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
  auto wav = tiny_wav_bytes(44100, 4410);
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
    const ProgramRun r = run_bounded({"--headless", "export", input.string(), out.string()}, dir.path);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.out;
    EXPECT_EQ(r.err, "cannot read " + input.string() + ": " + c.reason + "\n");
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
}

// A 2 s 16-bit 44.1 kHz FLAC made by sox from a demo mix; its bytes.
std::vector<std::uint8_t> seed_flac(const fs::path& dir) {
  const auto mix = demo_mix_in(dir, "seed.wav", 2, 44100);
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
  const ProgramRun r = run_bounded({"--headless", "export", input.string(), out.string()}, dir.path);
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
  const ProgramRun r = run_bounded({"--headless", "export", input.string(), out.string(), "--rows", "16-44.1", "--containers",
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
  const ProgramRun ended = run_bounded({"--headless", "export", short_input.string(), short_out.string(), "--rows", "16-44.1",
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
    const ProgramRun r = run_bounded({"--headless", "export", input.string(), out.string(), "--mp3"}, dir.path);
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
    const ProgramRun r = run_bounded(c.args, dir.path);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(parent));
  }
}

// The program with standard output a pipe nobody reads any more (`| head
// -1` once head has gone): its exit code, standard error kept in `err`.
int run_into_closed_pipe(const std::vector<std::string>& args, const fs::path& err) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  ::close(ends[0]);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(ends[1], 1);
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    std::vector<char*> argv{const_cast<char*>(test::app_program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(test::app_program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A closed standard output ended the run by SIGPIPE (exit 141, nothing said,
// 2 of 6 files written, a release's staging folder left). A line that cannot
// be said is lost; the work goes on and the exit code says how it went.
TEST(HeadlessFaults, ClosedStandardOutputDoesNotStopTheWork) {
  test::TempDir dir;
  const auto a = demo_mix_in(dir.path, "a.wav", 1, 44100);
  const auto b = demo_mix_in(dir.path, "b.wav", 1, 44100);
  const auto err = dir.path / "err.txt";
  const auto out = dir.path / "out";
  EXPECT_EQ(run_into_closed_pipe({"--headless", "export", a.string(), out.string(), "--rows", "16-44.1,24-44.1",
                                  "--containers", "wav,flac"},
                                 err),
            0);
  EXPECT_EQ(entries(out), 4u);
  std::ifstream said(err);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(said), {}), "");

  const auto release = dir.path / "release";
  EXPECT_EQ(run_into_closed_pipe({"--headless", "release", release.string(), "--rows", "16-44.1", "--containers",
                                  "flac", "--", a.string(), b.string()},
                                 err),
            0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(release)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.size(), 3u) << "two masters and the report, no staging folder";
  for (const std::string& name : names) EXPECT_EQ(name.find("writing"), std::string::npos) << name;

  // A failing run still says so by its exit code.
  EXPECT_EQ(run_into_closed_pipe({"--headless", "export", (dir.path / "none.wav").string(), out.string()}, err), 1);
}

// An input named "..wav" wrote hidden masters (". master 16-44.1.wav"), and
// a row or container named twice counted its files twice. One visible file,
// counted once.
TEST(HeadlessFaults, DottedNameAndRepeatedRowsWriteVisibleFilesCountedOnce) {
  test::TempDir dir;
  const auto input = demo_mix_in(dir.path, "..wav", 1, 44100);
  const auto out = dir.path / "out";
  const ProgramRun r = run_bounded({"--headless", "export", input.string(), out.string(), "--rows", "16-44.1,16-44.1",
                            "--containers", "flac,flac"},
                           dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"master 16-44.1.flac"});
  EXPECT_NE(r.out.find("\nexport: 1 files in "), std::string::npos) << r.out;
}

// A 16-bit mono WAV of `frames` samples at `rate` Hz.
std::vector<std::uint8_t> pcm_wav(std::uint32_t rate, std::size_t frames) {
  std::vector<std::uint8_t> b;
  const auto text = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  text("RIFF");
  put_le(b, 36 + 2 * frames, 4);
  text("WAVE");
  text("fmt ");
  put_le(b, 16, 4);
  put_le(b, 1, 2);
  put_le(b, 1, 2);
  put_le(b, rate, 4);
  put_le(b, 2 * rate, 4);
  put_le(b, 2, 2);
  put_le(b, 16, 2);
  text("data");
  put_le(b, 2 * frames, 4);
  for (std::size_t i = 0; i < frames; ++i)
    put_le(b, static_cast<std::uint16_t>(static_cast<int>((i * 331) % 8000) - 4000), 2);
  return b;
}

// Requests that could write nothing (every row above the source's rate)
// ended with "export: 0 files", an empty folder, "— reached" and exit 0, and
// a release of such tracks with only its report; targets far outside the
// window's range wrote near-silent masters; a <dir> that is a file was
// called an unfinished release; a file no reader knows was "core (probe): no
// suitable format reader found". Each is one sentence now, before anything
// is written. In process: the sentences without the program's start-up.
TEST(HeadlessFaults, ImpossibleRequestsAreRefusedInOneSentence) {
  test::TempDir dir;
  const auto put = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    save(dir.path / name, bytes);
    return (dir.path / name).string();
  };
  const std::string t44 = put("t44.wav", pcm_wav(44100, 11025));
  const std::string t48 = put("t48.wav", pcm_wav(48000, 12000));
  const std::string t8 = put("t8.wav", pcm_wav(8000, 4000));
  const std::string u8 = put("u8.wav", pcm_wav(8000, 4000));
  const std::string file = put("file", {1, 2, 3});
  const std::string noise = put("noise.flac", std::vector<std::uint8_t>(600, 'x'));
  // An MPEG-1 Layer III frame header (320 kbit/s, 44.1 kHz) over silence.
  std::vector<std::uint8_t> frame(1044, 0);
  frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0xE0, frame[3] = 0x64;
  const std::string mp3 = put("m.mp3", frame);
  const std::string out = (dir.path / "out").string();
  const std::string range = "--loudness expects -74.0 to 46.0 LUFS (60 dB either side of the target's -14.0), got ";
  const std::string above = ", and the export does not raise the sample rate";
  struct Case {
    std::vector<std::string> args;  // after "--headless"
    std::string sentence;
  };
  const std::vector<Case> cases{
      {{"export", t44, out, "--rows", "24-48"}, "nothing to write: the source is 44.1 kHz" + above},
      {{"export", t8, out}, "nothing to write: the source is 8 kHz" + above},
      {{"export", t8, out, "--rows", "16-44.1", "--mp3"}, "nothing to write: the source is 8 kHz" + above},
      {{"release", out, "--", t8, u8}, "t8.wav: nothing to write: the source is 8 kHz" + above},
      {{"release", out, "--rows", "24-48", "--", t48, t44},
       "t44.wav: nothing to write: the source is 44.1 kHz" + above},
      {{"export", t44, out, "--loudness", "-200"}, range + "-200"},
      {{"export", t44, out, "--loudness", "-1e308"}, range + "-1e308"},
      {{"export", t44, out, "--loudness", "1e308"}, range + "1e308"},
      {{"export", t44, out, "--loudness", "46.1"}, range + "46.1"},
      {{"export", t44, out, "--profile", "club", "--loudness", "-75"},
       "--loudness expects -69.0 to 51.0 LUFS (60 dB either side of the target's -9.0), got -75"},
      {{"export", t44, out, "--loudness", "-9", "--low", "0,5"}, "--low: invalid float literal"},
      {{"export", t44, file}, "cannot write into " + file + ": Not a directory"},
      {{"release", file, "--", t44}, "cannot write into " + file + ": Not a directory"},
      // Content no reader knows, in the words the window gives it.
      {{"export", noise, out}, "cannot read " + noise + ": not an audio file"},
      {{"export", t44, out, "--reference", noise}, "cannot read " + noise + ": not an audio file"},
      {{"release", out, "--reference", noise, "--", t44}, "cannot read " + noise + ": not an audio file"},
      // An MP3 is known, yet not mastered: the track list's words for it.
      {{"export", mp3, out}, "cannot read " + mp3 + ": an MP3 file: Halvane reads WAV, AIFF and FLAC"},
      {{"release", out, "--", t44, mp3}, "m.mp3: an MP3 file: Halvane reads WAV, AIFF and FLAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    const auto result = c.args[0] == "export"
                            ? headless(c.args)
                            : headless_release(std::vector<std::string>(c.args.begin() + 1, c.args.end()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.sentence);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::is_regular_file(file));
  }
}

}  // namespace
}  // namespace tarvik::app::headless
