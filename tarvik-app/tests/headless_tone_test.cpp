// The tone controls seen from outside: masters exported with --low, --mid
// and --high, their bands measured by sox's filters, against the master at
// rest. The mix needs more mid-against-low correction than the planner's
// tilt limit allows, the case where the controls once did nothing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "program_run.hpp"
#include "referee.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/core/analysis/bands.hpp"
#include "tarvik/core/chain/planner.hpp"

namespace tarvik::app {
namespace {

namespace fs = std::filesystem;
using test::ProgramRun;
using test::TempDir;

constexpr double tone_rate = 44100.0;

// Bass, a chord with its overtones changing every two seconds, and a noisy
// top, in stereo: more mid against low than the streaming profile asks.
core::AudioBuffer bass_chords_noise(double seconds) {
  const auto frames = static_cast<std::size_t>(tone_rate * seconds);
  core::AudioBuffer buf{std::vector<std::vector<double>>(2, std::vector<double>(frames, 0.0)), tone_rate};
  const double tau = 2.0 * std::numbers::pi;
  const double bass_notes[4] = {55.0, 49.0, 43.65, 49.0};
  const std::array<std::array<double, 3>, 4> chords{{{261.63, 329.63, 392.0},
                                                     {246.94, 293.66, 392.0},
                                                     {261.63, 349.23, 440.0},
                                                     {246.94, 293.66, 369.99}}};
  std::mt19937_64 rng(53);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / tone_rate;
    const auto bar = static_cast<std::size_t>(t / 2.0) % 4;
    const double in_beat = std::fmod(t, 0.5);
    const double bass = 0.22 * std::sin(tau * bass_notes[bar] * t) * (0.7 + 0.3 * std::exp(-in_beat * 5.0));
    double chord = 0.0;
    for (const double f : chords[bar]) {
      chord += 0.09 * std::sin(tau * f * t) + 0.05 * std::sin(tau * 2.0 * f * t + 1.0) +
               0.03 * std::sin(tau * 3.0 * f * t + 2.0);
    }
    for (std::size_t c = 0; c < 2; ++c) buf.channels[c][n] = bass + chord + 0.065 * noise(rng);
  }
  return buf;
}

// sox's overall RMS level (dB) of a file through one of its sinc filters.
double sox_band_db(const fs::path& file, const std::string& band) {
  const std::string out = test::run_tool("sox " + test::quoted(file.string()) + " -n sinc " + band + " stats 2>&1");
  std::smatch m;
  static const std::regex rms(R"(RMS lev dB\s+(-?[0-9.]+))");
  if (!std::regex_search(out, m, rms)) {
    ADD_FAILURE() << "sox printed no RMS level: " << out;
    return std::nan("");
  }
  return std::stod(m[1]);
}

// The three band levels away from the stage's 250 Hz and 2 kHz edges:
// below 100 Hz, 500 Hz to 1 kHz, above 5 kHz.
std::array<double, 3> band_levels(const fs::path& file) {
  return {sox_band_db(file, "-100"), sox_band_db(file, "500-1000"), sox_band_db(file, "5000")};
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HeadlessTone, EachControlMovesItsBandAgainstTheOtherTwo) {
  if (!test::have_tool("sox") || !test::have_tool("ffmpeg")) GTEST_FAIL() << "sox and ffmpeg are the referees";
  TempDir dir;
  const core::AudioBuffer mix = bass_chords_noise(24.0);
  const fs::path input = dir.path / "tone.wav";
  test::write_float_wav(input, mix);

  // The premise: the mid-against-low error is past the 3 dB tilt limit, and
  // the planned gains leave room for ±3 dB under the ±6 dB clamp.
  const core::chain::Target streaming = engine::Profile{engine::Profile::streaming}.preset();
  const auto measured = core::analysis::band_analysis_with(mix, 250.0, 2000.0, false).share_db;
  const auto& desired = *streaming.band_share_db;
  const double tilt_error = (desired[1] - measured[1]) - (desired[0] - measured[0]);
  ASSERT_GT(std::fabs(tilt_error), 3.5) << "mid against low";
  const auto planned = core::chain::plan_band_gains_with(measured, desired, 3.0);
  for (const double g : planned) {
    ASSERT_LE(std::fabs(g), 2.5) << "planned " << planned[0] << " / " << planned[1] << " / " << planned[2]
                                 << " dB for shares " << measured[0] << " / " << measured[1] << " / " << measured[2];
  }

  std::printf("mid-against-low error %.2f dB; planned gains %.2f / %.2f / %.2f dB\n", tilt_error, planned[0],
              planned[1], planned[2]);

  struct Case {
    std::string option, value;
    std::size_t band;
    double move;
  };
  const Case cases[] = {{"--low", "0", 0, 0.0}, {"--low", "3", 0, 3.0},  {"--mid", "3", 1, 3.0},
                        {"--high", "3", 2, 3.0}, {"--low", "-3", 0, -3.0}};
  std::vector<fs::path> masters;
  std::vector<std::array<double, 3>> levels;
  std::vector<double> loudness;
  for (const Case& c : cases) {
    const fs::path out = dir.path / ("out " + c.option + " " + c.value);
    const ProgramRun r = test::run_program("", test::app_program,
                                           {"--headless", "export", input.string(), out.string(), "--profile",
                                            "streaming", "--rows", "24-44.1", "--containers", "wav", "--verify",
                                            c.option, c.value},
                                           dir.path);
    ASSERT_EQ(r.status, 0) << c.option << " " << c.value << ": " << r.err;
    // The preview of the selection under the same plan is the export's.
    EXPECT_NE(r.out.find("bit-identical to the export"), std::string::npos) << r.out;
    masters.push_back(out / "tone master 24-44.1.wav");
    ASSERT_TRUE(fs::exists(masters.back())) << r.out;
    levels.push_back(band_levels(masters.back()));
    const auto lufs = test::ffmpeg_ebur128(masters.back()).integrated_lufs;
    ASSERT_TRUE(lufs.has_value());
    loudness.push_back(*lufs);
  }

  // At equal loudness (ffmpeg's meter prints one decimal) …
  for (std::size_t i = 1; i < masters.size(); ++i) EXPECT_NEAR(loudness[i], loudness[0], 0.25) << masters[i];
  // … each asked band moves by the asked amount against each of the other
  // two; the two not asked keep their balance. The tolerance holds what the
  // crossovers' skirts and the limiter leave in sox's bands.
  const auto& rest = levels[0];
  for (std::size_t i = 1; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto& l = levels[i];
    std::string seen = c.option + " " + c.value + " (" + std::to_string(loudness[i]) + " LUFS, at rest " +
                       std::to_string(loudness[0]) + "):";
    for (std::size_t other = 0; other < 3; ++other) {
      if (other == c.band) continue;
      const double moved = (l[c.band] - l[other]) - (rest[c.band] - rest[other]);
      seen += " against band " + std::to_string(other) + " " + std::to_string(moved) + " dB;";
      EXPECT_NEAR(moved, c.move, 0.5) << c.option << " " << c.value << ", band " << c.band << " against " << other;
    }
    const std::size_t a = c.band == 0 ? 1 : 0, b = c.band == 2 ? 1 : 2;
    const double kept = (l[a] - l[b]) - (rest[a] - rest[b]);
    seen += " the other two " + std::to_string(kept) + " dB";
    EXPECT_NEAR(kept, 0.0, 0.5) << c.option << " " << c.value;
    std::printf("%s\n", seen.c_str());
  }
  // No two of the five masters share their bytes.
  std::vector<std::string> bytes;
  for (const auto& m : masters) bytes.push_back(file_bytes(m));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (std::size_t j = i + 1; j < bytes.size(); ++j) EXPECT_NE(bytes[i], bytes[j]) << masters[i] << " and " << masters[j];
  }

  // Low beyond ±3 dB is used as ±3 dB: the same master as --low 3.
  const fs::path beyond = dir.path / "out --low 7";
  const ProgramRun r = test::run_program("", test::app_program,
                                         {"--headless", "export", input.string(), beyond.string(), "--profile",
                                          "streaming", "--rows", "24-44.1", "--containers", "wav", "--low", "7"},
                                         dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file_bytes(beyond / "tone master 24-44.1.wav"), bytes[1]) << "--low 7 against --low 3";
}

}  // namespace
}  // namespace tarvik::app
