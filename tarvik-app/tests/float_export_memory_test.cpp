// A long source held as 32-bit floats is analysed and exported beside its
// floats alone: the analysis reads them by pieces (measuring the export's
// conversions on its render, as the command line's export does, or not)
// and the export renders the master again block by block, so what the two
// hold beyond the floats does
// not grow with the length (the threads' blocks and stretches, the tables:
// about 200 MB on eight cores). The figure is this process's own peak
// resident set from the moment the floats are made (the kernel's high-water
// mark, reset there), so the read that made them is not counted; two lengths
// set the growth apart from what any length holds.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "prediction_folder.hpp"
#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/engine/export.hpp"
#include "tarvik/app/engine/float_make.hpp"
#include "tarvik/app/engine/float_master.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/engine/stored_prediction.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/core/chain/float_analysis.hpp"

namespace tarvik::app::engine {
namespace {

// A figure of this process's status, bytes ("VmRSS", "VmHWM").
double status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) * 1024.0;
  }
  return 0.0;
}

// Starts the high-water mark again from what is resident now.
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// `seconds` of stereo at 96 kHz as a 24-bit file reads into floats.
std::optional<core::FloatSource> floats_of(double seconds) {
  core::AudioBuffer mix = test::music_like(96000.0, seconds, 0.4, 17);
  // As a 24-bit file reads: every sample a float holds exactly.
  for (auto& channel : mix.channels) {
    for (double& x : channel) x = std::round(x * 8388608.0) / 8388608.0;
  }
  return core::held_as_floats(mix);
}

// Bytes the window's make of `seconds` of stereo at 96 kHz, held as floats,
// holds at its peak beyond the floats and what was resident before: the
// analysis with the master metered and drawn as it is made, and the
// prediction cache written to the program's folder as it is made.
double make_holds_beyond_floats(double seconds) {
  const test::PredictionFolder folder;
  std::optional<core::FloatSource> floats = floats_of(seconds);
  if (!floats) return std::nan("");
  const double before = status_bytes("VmRSS");
  if (!reset_peak()) return std::nan("");
  const auto target = compose_target(TargetMode{}, Profile{Profile::streaming}, nullptr);
  if (!target) return std::nan("");
  auto [shown, analysis] = analyse_floats(*floats, *target);
  const std::optional<core::chain::preview::CacheWriter> writer = prediction_writer(2, floats->len());
  if (!writer || !shown.lufs || shown.meter.frames == 0) return std::nan("");
  add_prediction_cache(analysis, std::move(*floats), 0, &*writer);
  if (!analysis.trace || !analysis.trace->stored) return std::nan("");
  return status_bytes("VmHWM") - before;
}

// Bytes the analysis and export of `seconds` of stereo at 96 kHz, held as
// floats, hold at their peak beyond the floats and what was resident before;
// with `mp3`, the export makes the MP3 too; with `ahead`, the analysis
// measures the export's conversions on its render of the master.
double held_beyond_floats(double seconds, const std::filesystem::path& folder, bool mp3 = false, bool ahead = false) {
  constexpr double rate = 96000.0;
  const std::optional<core::FloatSource> floats = floats_of(seconds);
  if (!floats) return std::nan("");
  const double before = status_bytes("VmRSS");
  if (!reset_peak()) return std::nan("");

  auto target = compose_target(TargetMode{}, Profile{Profile::streaming}, nullptr);
  if (!target) return std::nan("");
  ExportRequest request;
  request.folder = folder;
  request.base = "long";
  request.rows = Row::delivery_set();
  request.formats = {io::write::Container::Flac};
  request.mp3 = mp3;
  MeasuredAhead measured;
  core::chain::preview::Analysis analysis =
      ahead ? analyse_floats_for_export(*floats, *target, limiter_lookahead_ms, conversion_rates(request, rate),
                                        true, measured)
            : core::chain::preview::analyse_floats(*floats, *target, limiter_lookahead_ms);
  const core::chain::Plan plan = analysis.plan;
  const core::chain::preview::Recorder checkpoints = std::move(analysis.checkpoints);
  analysis = {};
  StreamedMaster master = float_master(*floats, plan, checkpoints, limiter_lookahead_ms);
  master.measured = std::move(measured);
  const auto report = export_streamed_alone(rate, master, plan, 24, request, {});
  if (!report || report->files.size() != 3 || report->mp3.has_value() != mp3) return std::nan("");
  // Measured ahead, the conversions are those of the export's rows.
  if (ahead && master.measured.conversions.size() != 2) return std::nan("");
  return status_bytes("VmHWM") - before;
}

// `measure()` in a process of its own (what one run leaves with the
// allocator would make a later run's figure smaller); NaN when it failed.
template <class Measure>
double apart(Measure measure) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return std::nan("");
  const pid_t child = ::fork();
  if (child == 0) {
    const double held = measure();
    (void)!::write(pipe_ends[1], &held, sizeof held);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  double held = std::nan("");
  if (child < 0 || ::read(pipe_ends[0], &held, sizeof held) != sizeof held) held = std::nan("");
  ::close(pipe_ends[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return held;
}

// Two lengths of source, seconds, and 64-bit copies of the 90 s between
// them (stereo): at 96 kHz (138 MB) and at 44.1 kHz (64 MB).
constexpr double short_s = 30.0, long_s = 120.0;
constexpr double copy_between = (long_s - short_s) * 96000.0 * 2 * 8;
constexpr double conversion_between = (long_s - short_s) * 44100.0 * 2 * 8;

// What `held(seconds)` gives at the two lengths, each in a process of its
// own, printed under `what`.
template <class Held>
std::pair<double, double> at_both_lengths(const char* what, Held held) {
  const double at_short = apart([&] { return held(short_s); });
  const double at_long = apart([&] { return held(long_s); });
  std::printf("%s: %.0f MB at %.0f s, %.0f MB at %.0f s (a 64-bit copy of the %.0f s between: %.0f MB)\n", what,
              at_short / 1e6, short_s, at_long / 1e6, long_s, long_s - short_s, copy_between / 1e6);
  return {at_short, at_long};
}

// The analysis and export's growth, in `dir`.
std::pair<double, double> export_at_both_lengths(const char* what, const std::filesystem::path& dir, bool mp3 = false,
                                                 bool ahead = false) {
  return at_both_lengths(what, [&](double seconds) {
    return held_beyond_floats(seconds, dir / std::to_string(static_cast<int>(seconds)), mp3, ahead);
  });
}

TEST(FloatExportMemory, WhatALongSourceHoldsBesideItsFloatsDoesNotGrowWithIt) {
  test::TempDir dir;
  const auto [at_short, at_long] = export_at_both_lengths("held beyond the floats", dir.path);
  ASSERT_FALSE(std::isnan(at_short) || std::isnan(at_long)) << "an export failed";
  // The long recordings' goal (a 30-minute 96 kHz stereo export within
  // 2.4 GB, the floats and the program among it) leaves 2.7 bytes a sample
  // beside the floats: a third of a 64-bit copy. A whole copy of the source
  // or of the master, half of one (a conversion held whole at 48 kHz, the
  // floats copied) takes the growth over.
  EXPECT_LT(at_long - at_short, copy_between / 3.0);
}

TEST(FloatExportMemory, AnMp3FromFloatsHoldsNoWholeMasterOrConversion) {
  // The MP3's passes read the master as it is rendered: its 44.1 kHz
  // conversion (a 64-bit copy of the 90 s between: 64 MB) and the master
  // (138 MB) are never held whole; only the encoded bytes grow (2.4 MB a
  // minute at 320 kbit/s).
  test::TempDir dir;
  const auto [at_short, at_long] = export_at_both_lengths("held beyond the floats with the MP3", dir.path, true);
  ASSERT_FALSE(std::isnan(at_short) || std::isnan(at_long)) << "an export failed";
  EXPECT_LT(at_long - at_short, copy_between / 3.0);
  EXPECT_LT(at_long - at_short, conversion_between / 2.0);
}

TEST(FloatExportMemory, ConversionsMeasuredInTheAnalysisHoldNoWholeConversion) {
  // The command line's export: the analysis' render at the chosen gain feeds
  // the rows' and the MP3's conversions, whose true peaks it measures as
  // they are made; neither conversion (the 44.1 kHz one of the 90 s between:
  // 64 MB) nor the master is held whole by it.
  test::TempDir dir;
  const auto [at_short, at_long] =
      export_at_both_lengths("held beyond the floats, measured ahead, with the MP3", dir.path, true, true);
  ASSERT_FALSE(std::isnan(at_short) || std::isnan(at_long)) << "an export failed or measured nothing ahead";
  EXPECT_LT(at_long - at_short, copy_between / 3.0);
  EXPECT_LT(at_long - at_short, conversion_between / 2.0);
}

TEST(FloatExportMemory, TheWindowsMakeFromFloatsHoldsNoMasterOrCache) {
  // The window's make of a long source meters, draws and measures the
  // master as the analysis hands it on and writes the prediction cache out
  // as it is made: neither the master (a 64-bit copy: 138 MB of the 90 s
  // between) nor the cache's 32-bit signal (half of one) is held, and
  // neither is its trace (a quarter: 6 MB grew on a quiet machine, 28 MB
  // with seven other tests beside it, so the bound is the export's third).
  const auto [at_short, at_long] = at_both_lengths("the window's make beyond the floats", make_holds_beyond_floats);
  ASSERT_FALSE(std::isnan(at_short) || std::isnan(at_long)) << "a make failed or kept its cache in memory";
  EXPECT_LT(at_long - at_short, copy_between / 3.0);
}

}  // namespace
}  // namespace tarvik::app::engine
