// The command-line export run as a program: what it prints, what it refuses,
// and the files it writes, checked with independent tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>

#include "program_run.hpp"
#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/engine/names.hpp"
#include "tarvik/app/engine/profiles.hpp"
#include "tarvik/app/headless/options.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::headless {
namespace {

namespace fs = std::filesystem;
using test::demo_tool;
using test::ProgramRun;
using test::quoted;
using test::TempDir;

ProgramRun run(const std::vector<std::string>& args, const fs::path& scratch) {
  return test::run_program("", test::app_program, args, scratch);
}

fs::path demo_mix(const fs::path& dir, const std::string& name, double seconds, double rate) {
  const auto path = dir / name;
  test::run_tool(quoted(demo_tool.string()) + " " + quoted(path.string()) + " --seconds " + std::to_string(seconds) +
                 " --rate " + std::to_string(rate));
  return path;
}

TEST(HeadlessExport, UsageAndRefusalsBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string usage = std::string(usage_text()) + "\n";
  // (Without --headless the program opens its window: the start-up's tests.)
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--headless"}, {"--headless", "export", "in.wav"}, {"--headless", "bogus", "a", "b"}}) {
    const ProgramRun r = run(args, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, usage);
    EXPECT_EQ(r.out, "");
  }
  const auto input = demo_mix(dir.path, "mix.wav", 4, 48000);
  const auto out = dir.path / "out";
  const auto missing = (dir.path / "missing.wav").string();
  // A reference is read while the options are parsed: its read error comes
  // before the options after it and before the input's own.
  const auto missing2 = (dir.path / "missing reference.wav").string();
  const std::string reference_error = "cannot read " + missing2 + ": No such file or directory";
  struct Case {
    std::vector<std::string> options;
    std::string input;
    std::string error;
  };
  const Case cases[] = {
      // Parse failures come first, in the order the arguments stand, before
      // the input is read.
      {{"--amount", "101"}, missing, "--amount expects 0 to 100, got 101"},
      {{"--loudness", "inf"}, missing, "--loudness expects a finite number, got inf"},
      {{"--amount", "nan"}, missing, "--amount expects a finite number, got nan"},
      {{"--rows", "20-48", "--profile", "x"}, missing, "unknown row `20-48`"},
      {{"--verify", "--low"}, missing, "--low needs a value"},
      {{"--profile", "loud", "--amount", "101"}, missing, engine::profile_refusal("loud", engine::profile_table())},
      {{"--containers", "wav,ogg", "--bogus"}, missing, "unknown container `ogg`"},
      {{"--mp3", "--bogus", "--amount", "101"}, missing, "unknown flag --bogus\n" + std::string(usage_text())},
      {{"--reference", missing2, "--rows", "x"}, missing, reference_error},
      {{"--reference-mode"}, input.string(), "--reference-mode needs --reference"},
      {{"--amount", "50"}, input.string(),
       "--amount needs --reference: it scales the match toward the reference's spectrum"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--headless", "export", c.input, out.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramRun r = run(args, dir.path);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_FALSE(fs::exists(out)) << "nothing is written before a refusal: " << c.error;
  }
  const ProgramRun unreadable = run({"--headless", "export", missing, out.string()}, dir.path);
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.err, "cannot read " + missing + ": No such file or directory\n");
  EXPECT_EQ(unreadable.out, "");
  EXPECT_FALSE(fs::exists(out));
}

TEST(HeadlessExport, NonFiniteSourceIsRefused) {
  TempDir dir;
  auto mix = test::music_like(48000, 3, 0.4, 5);
  mix.channels[1][777] = std::numeric_limits<double>::quiet_NaN();
  const auto input = dir.path / "broken.wav";
  test::write_float_wav(input, mix);
  const ProgramRun r = run({"--headless", "export", input.string(), (dir.path / "out").string()}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not finite numbers"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("broken.wav"), std::string::npos) << "the sentence names the file: " << r.err;
  EXPECT_FALSE(fs::exists(dir.path / "out"));
}

// The files a 48 kHz source's export writes by default, in order: every row
// of the table (each within the conversion's reach, so none above 48 kHz)
// in each container. The rows' words are the choice tables' test's.
struct DefaultFile {
  std::string name;  // "{label}.{extension}"
  engine::Row row;
};
std::vector<DefaultFile> default_files() {
  std::vector<DefaultFile> files;
  for (const engine::Row& row : engine::row_table()) {
    for (const char* ext : {"wav", "aiff", "flac"}) files.push_back({row.label() + "." + ext, row});
  }
  return files;
}

TEST(HeadlessExport, DefaultRunWritesEveryRowThatMeasuresAsItSays) {
  if (!test::have_tool("ffmpeg") || !test::have_tool("flac")) GTEST_SKIP() << "ffmpeg or flac missing";
  TempDir dir;
  const auto input = demo_mix(dir.path, "Song (premaster).wav", 30, 48000);
  const auto out = dir.path / "masters";
  const ProgramRun r = run({"--headless", "export", input.string(), out.string(), "--verify"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = r.lines();
  const auto files = default_files();
  const std::size_t n = files.size();
  ASSERT_EQ(lines.size(), 5 + n) << r.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(analyse: \d+\.\d s, \d+ snapshots, cache \d+\.\d MB)")))
      << lines[0];
  EXPECT_EQ(lines[1].rfind("  target: -14.0 LUFS, ceiling -1.0 dBTP", 0), 0u) << lines[1];
  EXPECT_EQ(lines[1].substr(lines[1].size() - 21), "  [profile streaming]");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(  verify: selection \[\d+\.\d\d, \d+\.\d\d\) s under the )"
                                                    R"(analysis's own plan: bit-identical to the export )"
                                                    R"(\(max \|Δ\| 0\.000e0 = -inf dBFS over \d+ frames\))")))
      << lines[2];
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(lines[3 + i], "  wrote Song master " + files[i].name);
  std::smatch landed;
  ASSERT_TRUE(std::regex_match(lines[3 + n], landed,
                               std::regex(R"(  target -14\.0 LUFS, landed (-\d+\.\d\d) LUFS — reached)")))
      << lines[3 + n];
  EXPECT_TRUE(std::regex_match(lines[4 + n], std::regex("export: " + std::to_string(n) + R"( files in \d+\.\d s)")))
      << lines[4 + n];

  const double landed_lufs = std::stod(landed[1]);
  for (const auto& [name, row] : files) {
    const auto file = out / ("Song master " + name);
    // ffmpeg's summary, and ffmpeg's decoder with libebur128 to two decimals
    // and more (the summary prints one); the landing line prints two, hence
    // the 0.005 of its rounding.
    const auto summary = test::ffmpeg_ebur128(file);
    ASSERT_TRUE(summary.integrated_lufs && summary.true_peak_dbtp) << name;
    EXPECT_NEAR(*summary.integrated_lufs, landed_lufs, 0.1 + 0.05) << name;
    EXPECT_LE(*summary.true_peak_dbtp, -1.0) << name;
    std::string info;
    const auto measured = test::ebur128_measure(test::ffmpeg_decode(file, &info));
    ASSERT_TRUE(measured.integrated_lufs) << name;
    EXPECT_NEAR(*measured.integrated_lufs, landed_lufs, 0.1 + 0.005) << name;
    EXPECT_LE(measured.true_peak_dbtp, -1.0) << name;
    std::printf("%s: %.3f LUFS, %.3f dBTP (landed %.2f)\n", name.c_str(), *measured.integrated_lufs,
                measured.true_peak_dbtp, landed_lufs);
    EXPECT_NE(info.find(core::text::format("sample_rate={:.0}", row.rate)), std::string::npos) << name << info;
    EXPECT_NE(info.find(row.hi ? "=24" : "=16"), std::string::npos) << name << info;
    if (name.ends_with(".flac")) test::run_tool("flac --test --silent " + quoted(file.string()));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator{}), static_cast<std::ptrdiff_t>(n));
}

TEST(HeadlessExport, NoOptionsOnAFloatSourcePrintsOnlyTheDefaultLines) {
  // A 32-bit float source has no word length: no note lines; without
  // --verify or controls no verify or release line; no reference, no match
  // lines.
  TempDir dir;
  const auto input = dir.path / "float take.wav";
  test::write_float_wav(input, test::music_like(48000, 8, 0.3, 21));
  const auto out = dir.path / "masters";
  const ProgramRun r = run({"--headless", "export", input.string(), out.string()}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = r.lines();
  const auto files = default_files();
  const std::size_t n = files.size();
  ASSERT_EQ(lines.size(), 4 + n) << r.out;
  EXPECT_EQ(lines[0].rfind("analyse: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("  target: -14.0 LUFS, ceiling -1.0 dBTP", 0), 0u) << lines[1];
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(lines[2 + i], "  wrote float take master " + files[i].name);
  EXPECT_TRUE(std::regex_match(lines[2 + n], std::regex(R"(  target -14\.0 LUFS, landed -\d+\.\d\d LUFS — .*)")))
      << lines[2 + n];
  EXPECT_TRUE(std::regex_match(lines[3 + n], std::regex("export: " + std::to_string(n) + R"( files in \d+\.\d s)")))
      << lines[3 + n];
}

TEST(HeadlessExport, SixteenBitFortyFourSourceWithControlsAndMp3) {
  if (!test::have_tool("sox") || !test::have_tool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg missing";
  TempDir dir;
  const auto mix48 = demo_mix(dir.path, "mix48.wav", 25, 48000);
  const auto input = dir.path / "take.wav";
  test::run_tool("sox " + quoted(mix48.string()) + " -b 16 -r 44100 " + quoted(input.string()) + " dither");
  const auto out = dir.path / "out";
  const ProgramRun r = run({"--headless", "export", input.string(), out.string(), "--loudness", "-12", "--mp3", "--verify",
                     "--containers", "flac"},
                    dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& o = r.out;
  EXPECT_NE(o.find("  release: replan "), std::string::npos) << o;
  EXPECT_NE(o.find(" s; gain +"), std::string::npos) << o;
  EXPECT_NE(o.find("  verify: selection ["), std::string::npos) << o;
  EXPECT_NE(o.find("  wrote take master 16-44.1.flac\n  wrote take master 24-44.1.flac\n  wrote take master.mp3\n"),
            std::string::npos)
      << o;
  EXPECT_NE(o.find("  skipped 24-48: the source is 44.1 kHz, and the export does not raise the sample rate\n"),
            std::string::npos)
      << o;
  EXPECT_NE(o.find("  24-44.1: warning: writing 24-bit from a 16-bit source: the extra 8 bits carry nothing the "
                   "input had; written as asked (a distributor may require the depth), but the file claims more "
                   "than its origin\n"),
            std::string::npos)
      << "the 24-bit row is wider than the 16-bit source\n"
      << o;
  // The verify line names the plan it checked: the replanned one, or the
  // analysis's own once a provisional replan has been refined.
  const bool refined = o.find("  refined in ") != std::string::npos;
  EXPECT_TRUE(std::regex_search(
      o, std::regex(std::string(R"(  verify: selection \[\d+\.\d\d, \d+\.\d\d\) s under the )") +
                    (refined ? "analysis's own" : "replanned") +
                    R"( plan: (bit-identical to|differs from) the export \(max \|Δ\| \d\.\d{3}e-?\d+ = )"
                    R"(-?(\d+\.\d|inf) dBFS over \d+ frames\)\n)")))
      << o;
  EXPECT_EQ(o.find("  16-44.1: "), std::string::npos) << o;
  std::smatch mp3;
  ASSERT_TRUE(std::regex_search(o, mp3, std::regex(R"(  mp3: (\d) encode\(s\), first -?\d+\.\d\d dBTP, trim )"
                                                   R"([+-]\d+\.\d\d dB, final -?\d+\.\d\d dBTP, converged (true|false)\n)")))
      << o;
  EXPECT_NE(o.find("  target -12.0 LUFS, landed "), std::string::npos) << o;
  EXPECT_NE(o.find("export: 3 files in "), std::string::npos) << o;
  if (mp3[2] == "true") {
    const auto summary = test::ffmpeg_ebur128(out / "take master.mp3");
    ASSERT_TRUE(summary.true_peak_dbtp);
    EXPECT_LE(*summary.true_peak_dbtp, -1.0);
    const auto decoded = test::ffmpeg_decode(out / "take master.mp3");
    EXPECT_EQ(decoded.sample_rate, 44100.0);
    const double peak = test::ebur128_measure(decoded).true_peak_dbtp;
    std::printf("mp3: %.3f dBTP by ffmpeg's decoder and libebur128\n", peak);
    EXPECT_LE(peak, -1.0);
  }
  for (const char* name : {"take master 16-44.1.flac", "take master 24-44.1.flac"}) {
    test::run_tool("flac --test --silent " + quoted((out / name).string()));
  }
}

}  // namespace
}  // namespace tarvik::app::headless
