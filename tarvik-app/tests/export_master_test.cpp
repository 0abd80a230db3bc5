// The export of one master on its pool of threads: every file and every
// event exactly as when the same work runs one piece after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/engine/export.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/release/track_outcome.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/io/mp3/lame.hpp"
#include "tarvik/io/resample.hpp"

namespace tarvik::app::engine {
namespace {

namespace fs = std::filesystem;
using io::write::Container;

std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()].assign(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// One line per event, enough to tell any two apart.
std::string event_line(const ExportEvent& event) {
  if (const auto* file = std::get_if<ExportEvent::File>(&event.event)) {
    return "file " + file->name + " " + std::to_string(file->index) + "/" + std::to_string(file->total) +
           (file->written ? " written" : " writing");
  }
  if (const auto* stage = std::get_if<ExportEvent::Stage>(&event.event)) {
    return "stage " + stage->name + (stage->row ? " " + stage->row->label() : "");
  }
  const auto& cover = std::get<ExportEvent::Cover>(event.event);
  return "cover " + cover.name + (cover.written ? " written" : " writing");
}

struct ExportRun {
  std::map<std::string, std::string> files;
  std::vector<std::string> events;
  ExportReport report;
};

using ExportFunction = decltype(&export_master);

ExportRun run_export(const core::AudioBuffer& source, const core::chain::Plan& plan, ExportRequest request,
               unsigned workers, ExportFunction exporting = &export_master) {
  request.workers = workers;
  ExportRun run;
  auto report = exporting(source, plan, 16, request,
                          [&run](const ExportEvent& event) { run.events.push_back(event_line(event)); });
  EXPECT_TRUE(report) << (report ? "" : report.error());
  if (report) run.report = *report;
  run.files = folder_bytes(request.folder);
  return run;
}

// A target at `lufs` under a −1 dBTP ceiling whose plan runs every stage of
// the render: shelf, multiband with the shaver, limiter.
core::chain::Target shaving_target(double lufs) {
  core::chain::Target target;
  target.lufs_i = lufs;
  target.ceiling_dbtp = -1.0;
  target.band_share_db = std::array<double, 3>{-1.0, -9.0, -12.0};
  target.shave_peaks = true;
  return target;
}

// The test's own rows, not the engine's table: two at 44.1 kHz and one at
// 48 kHz.
const std::vector<Row> three_rows{{44100.0, false}, {44100.0, true}, {48000.0, true}};

// The three rows in every container, with a small cover and `tags` in
// every file.
ExportRequest every_file(std::string base, const io::tags::Tags& tags) {
  ExportRequest request;
  request.base = std::move(base);
  request.rows = three_rows;
  request.formats = {Container::Wav, Container::Aiff, Container::Flac};
  request.cover =
      std::pair{std::string("cover"), io::tags::Cover{"image/png", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2, 3}}};
  request.tags = tags;
  return request;
}

TEST(ExportMaster, PoolWritesTheSameFilesAndEventsAsOneThread) {
  // A 48 kHz source, so that one row keeps the rate and two convert; the MP3
  // converts too. Tags and a cover go into every file.
  // The plan of an analysis, so that the render's stages (shelf,
  // multiband with shaver, limiter) run side by side on the pool's threads.
  const core::AudioBuffer source = test::music_like(48000, 3.0, 0.5, 7);
  const core::chain::Plan plan = analyse(source, shaving_target(-14.0)).second.plan;
  ASSERT_TRUE(plan.multiband && plan.multiband->shaver);
  io::tags::Tags tags;
  tags.title = "Pool";
  tags.artist = "Tarvik";

  test::TempDir dir;
  ExportRequest request = every_file("Pool master", tags);
  request.mp3 = true;

  request.folder = dir.path / "one";
  const ExportRun one = run_export(source, plan, request, 1);
  // Four threads even on a machine with fewer cores: the pool's own order of
  // work is what is checked, not the machine's.
  request.folder = dir.path / "pool";
  const ExportRun pool = run_export(source, plan, request, 4);
  // A budget of one byte: every row and the MP3 wait for all else to be
  // given back, one at a time on the same four threads, and nothing waits
  // forever.
  request.folder = dir.path / "gated";
  request.memory_bytes = 1;
  const ExportRun gated = run_export(source, plan, request, 4);
  EXPECT_TRUE(one.files == gated.files);
  EXPECT_EQ(one.events, gated.events);
  for (const unsigned workers : {2u, 8u}) {
    request.folder = dir.path / ("pool-" + std::to_string(workers));
    request.memory_bytes = 0;
    const ExportRun more = run_export(source, plan, request, workers);
    EXPECT_TRUE(one.files == more.files) << workers << " threads";
  }

  ASSERT_EQ(one.files.size(), 11u);  // 3 rows × 3 containers, the MP3, the cover
  EXPECT_TRUE(one.files == pool.files);
  EXPECT_EQ(one.events, pool.events);
  const std::vector<std::string> expected_start{"stage render", "stage measure", "stage deliver 16-44.1",
                                                "file Pool master 16-44.1.wav 0/10 writing",
                                                "file Pool master 16-44.1.wav 0/10 written"};
  ASSERT_GE(one.events.size(), expected_start.size());
  EXPECT_EQ(std::vector<std::string>(one.events.begin(), one.events.begin() + 5), expected_start);
  EXPECT_EQ(one.events.back(), "file Pool master.mp3 9/10 written");

  EXPECT_EQ(one.report.lufs, pool.report.lufs);
  EXPECT_EQ(one.report.true_peak_dbtp, pool.report.true_peak_dbtp);
  EXPECT_EQ(one.report.lra, pool.report.lra);
  ASSERT_EQ(one.report.files.size(), pool.report.files.size());
  for (std::size_t i = 0; i < one.report.files.size(); ++i)
    EXPECT_EQ(one.report.files[i].filename(), pool.report.files[i].filename());
  EXPECT_EQ(one.report.delivered, pool.report.delivered);
  ASSERT_TRUE(one.report.mp3_report && pool.report.mp3_report);
  EXPECT_EQ(one.report.mp3_report->encodes, pool.report.mp3_report->encodes);
  EXPECT_EQ(one.report.mp3_report->final_dbtp, pool.report.mp3_report->final_dbtp);
  EXPECT_EQ(one.report.reached, pool.report.reached);
}

// A music-like source of `channels` with a 23 kHz tone of amplitude `top`
// added (none at 0).
core::AudioBuffer with_top(double rate, double seconds, std::size_t channels, double top) {
  core::AudioBuffer source = test::music_like(rate, seconds, 0.5, 5, channels);
  if (top > 0.0) {
    const std::vector<double> tone = test::sine(23000.0, top, 0.0, rate, source.len());
    for (auto& channel : source.channels)
      for (std::size_t i = 0; i < channel.size(); ++i) channel[i] += tone[i];
  }
  return source;
}

// `rendered` handed on as a master that is never held, in blocks that take
// frames from the middle of what they hold; each render counted in
// `renders` when given.
StreamedMaster handed_on(const core::AudioBuffer& rendered, unsigned* renders = nullptr) {
  return StreamedMaster{[&rendered, renders](const MasterBlocks& take) -> core::Result<void> {
                          if (renders != nullptr) ++*renders;
                          for (std::size_t at = 0; at < rendered.len(); at += 10007)
                            take(rendered.channels, at, std::min<std::size_t>(10007, rendered.len() - at));
                          return {};
                        },
                        rendered.channels.size(), rendered.len(), rendered.sample_rate};
}

TEST(ExportMaster, StreamedMasterWritesTheSameFilesEventsAndReport) {
  // Sources whose rows keep the rate and convert (48 kHz), only convert
  // (96 kHz, one channel) and only keep it (44.1 kHz, a length between
  // blocks); the 48 kHz one loud in its top octave, so that its 44.1 kHz
  // conversion is held under the ceiling and written by a second render.
  struct Case {
    double rate;
    std::size_t channels;
    double seconds;
    double top;  // amplitude of a 23 kHz tone added, 0 for none
    double lufs;
  };
  const Case cases[] = {{48000.0, 2, 4.0, 0.05, -9.0}, {96000.0, 1, 3.0, 0.0, -14.0}, {44100.0, 2, 2.7, 0.0, -14.0}};
  io::tags::Tags tags;
  tags.title = "Streamed";
  for (const Case& c : cases) {
    const core::AudioBuffer source = with_top(c.rate, c.seconds, c.channels, c.top);
    const core::chain::Plan plan = analyse(source, shaving_target(c.lufs)).second.plan;
    test::TempDir dir;
    ExportRequest request = every_file("Streamed master", tags);
    request.folder = dir.path / "whole";
    const ExportRun whole = run_export(source, plan, request, 2);
    request.folder = dir.path / "streamed";
    const ExportRun streamed = run_export(source, plan, request, 2, &export_master_streamed);
    const auto where = testing::Message() << c.rate << " Hz, " << c.channels << " channels";
    EXPECT_FALSE(whole.files.empty()) << where;
    EXPECT_TRUE(whole.files == streamed.files) << where;
    EXPECT_EQ(whole.events, streamed.events) << where;
    const ExportReport& a = whole.report;
    const ExportReport& b = streamed.report;
    EXPECT_EQ(a.lufs, b.lufs) << where;
    EXPECT_EQ(a.true_peak_dbtp, b.true_peak_dbtp) << where;
    EXPECT_EQ(a.delivered_peak_dbtp, b.delivered_peak_dbtp) << where;
    EXPECT_EQ(a.lra, b.lra) << where;
    ASSERT_EQ(a.files.size(), b.files.size()) << where;
    for (std::size_t i = 0; i < a.files.size(); ++i) EXPECT_EQ(a.files[i].filename(), b.files[i].filename());
    EXPECT_EQ(a.refused, b.refused) << where;
    EXPECT_EQ(a.skipped, b.skipped) << where;
    EXPECT_EQ(a.delivered, b.delivered) << where;
    EXPECT_EQ(a.widened.size(), b.widened.size()) << where;
    EXPECT_EQ(a.seconds, b.seconds) << where;
    EXPECT_EQ(a.reached, b.reached) << where;

    // The master handed on from elsewhere (here a whole render, in blocks
    // that take frames from the middle of what they hold), with the source
    // no longer held.
    const core::AudioBuffer rendered = core::chain::preview::export_master(source, plan, 2);
    const StreamedMaster handed = handed_on(rendered);
    request.folder = dir.path / "alone";
    std::vector<std::string> events;
    const auto alone = export_streamed_alone(c.rate, handed, plan, 16, request,
                                             [&events](const ExportEvent& event) { events.push_back(event_line(event)); });
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_TRUE(whole.files == folder_bytes(request.folder)) << where;
    EXPECT_EQ(whole.events, events) << where;
    EXPECT_EQ(a.lra, alone->lra) << where;
    EXPECT_EQ(a.delivered_peak_dbtp, alone->delivered_peak_dbtp) << where;
  }
}

TEST(ExportMaster, StreamedMp3IsTheWholeMastersBytesEventsAndReport) {
  // The MP3 from a master never held: at the MP3's rate (no conversion),
  // converted from 96 kHz (one channel) and 48 kHz (two of them with the
  // 44.1 kHz conversion over the ceiling, so held, one with a 23 kHz tone
  // the conversion takes away), and loud at 44.1 kHz, so that the decoded
  // MP3 is over the ceiling and encoded again, trimmed. Each also alone,
  // the MP3 its only file or beside the rows: the first pass rides on the
  // render the rows and the master's measurements take, and at the MP3's
  // rate it is the first encode; a conversion is measured by it and encoded
  // on the rows' second render (their conversions held) or one of its own.
  // So the renders are the encodes, one more when the MP3 converts.
  struct Case {
    double rate;
    std::size_t channels;
    double seconds;
    double top;  // amplitude of a 23 kHz tone added, 0 for none
    double lufs;
    unsigned least_encodes;
  };
  const Case cases[] = {{44100.0, 2, 2.7, 0.0, -14.0, 1}, {96000.0, 1, 2.0, 0.0, -14.0, 1},
                        {48000.0, 2, 3.0, 0.0, -14.0, 1}, {48000.0, 2, 3.0, 0.05, -9.0, 1},
                        {48000.0, 2, 3.0, 0.0, -6.0, 1},  {44100.0, 2, 2.7, 0.0, -8.0, 2},
                        {44100.0, 2, 2.7, 0.0, -6.0, 2}};
  io::tags::Tags tags;
  tags.title = "Streamed MP3";
  for (const Case& c : cases) {
    const core::AudioBuffer source = with_top(c.rate, c.seconds, c.channels, c.top);
    const core::chain::Plan plan = analyse(source, shaving_target(c.lufs)).second.plan;
    test::TempDir dir;
    ExportRequest request = every_file("Streamed MP3", tags);
    request.mp3 = true;
    request.folder = dir.path / "whole";
    const ExportRun whole = run_export(source, plan, request, 2);
    request.folder = dir.path / "streamed";
    const ExportRun streamed = run_export(source, plan, request, 2, &export_master_streamed);
    const auto where = testing::Message() << c.rate << " Hz, " << c.channels << " channels, " << c.lufs << " LUFS";
    ASSERT_TRUE(whole.files.contains("Streamed MP3.mp3")) << where;
    EXPECT_TRUE(whole.files == streamed.files) << where;
    EXPECT_EQ(whole.events, streamed.events) << where;
    const ExportReport& a = whole.report;
    const ExportReport& b = streamed.report;
    ASSERT_TRUE(a.mp3_report && b.mp3_report) << where;
    EXPECT_EQ(a.mp3_report->encodes, b.mp3_report->encodes) << where;
    EXPECT_EQ(a.mp3_report->first_dbtp, b.mp3_report->first_dbtp) << where;
    EXPECT_EQ(a.mp3_report->trim_db, b.mp3_report->trim_db) << where;
    EXPECT_EQ(a.mp3_report->final_dbtp, b.mp3_report->final_dbtp) << where;
    EXPECT_EQ(a.mp3_report->converged, b.mp3_report->converged) << where;
    EXPECT_GE(a.mp3_report->encodes, c.least_encodes) << where;
    EXPECT_EQ(a.delivered_peak_dbtp, b.delivered_peak_dbtp) << where;
    EXPECT_EQ(a.delivered, b.delivered) << where;
    EXPECT_EQ(a.refused, b.refused) << where;

    const core::AudioBuffer rendered = core::chain::preview::export_master(source, plan, 2);
    unsigned renders = 0;
    // Alone, and beside one container of the rows; and so again with the
    // conversions and the loudness measured ahead (on a pass that made the
    // same master), when the MP3's held encode rides on the rows' first
    // render and every render is an encode.
    request.cover.reset();
    const std::vector<Container> alone_formats[] = {{}, {Container::Flac}};
    for (const bool ahead : {false, true}) {
      for (const auto& formats : alone_formats) {
        renders = 0;
        request.formats = formats;
        request.folder = dir.path / ((ahead ? "ahead" : "alone") + std::to_string(formats.size()));
        StreamedMaster handed = handed_on(rendered, &renders);
        if (ahead) {
          ConversionPeaks peaks(rendered.channels.size(), rendered.len(), c.rate, conversion_rates(request, c.rate));
          peaks.take(rendered.channels, 0, 0, rendered.len());
          handed.measured.conversions = peaks.finish();
          handed.measured.lufs = a.lufs;
        }
        const auto alone = export_streamed_alone(c.rate, handed, plan, 16, request, {});
        ASSERT_TRUE(alone) << alone.error();
        const auto files = folder_bytes(request.folder);
        ASSERT_EQ(files.size(), 1 + formats.size() * (c.rate == 44100.0 ? 2 : 3)) << where;
        for (const auto& [name, bytes] : files) EXPECT_TRUE(bytes == whole.files.at(name)) << where << name;
        ASSERT_TRUE(alone->mp3_report) << where;
        EXPECT_EQ(renders, alone->mp3_report->encodes + (c.rate != mp3_row.rate && !ahead ? 1 : 0))
            << where << formats.size() << " containers" << (ahead ? ", measured ahead" : "");
        EXPECT_EQ(alone->lufs, a.lufs) << where;
        if (!formats.empty()) {
          EXPECT_EQ(alone->delivered_peak_dbtp, a.delivered_peak_dbtp) << where;
        }
      }
    }
  }
}

TEST(ExportMaster, FailureIsTheFirstInOrderOnThePool) {
  // The first file's name is taken by a folder, so its write fails; the
  // failure and the events before it are those of one thread.
  const core::AudioBuffer source = test::music_like(44100, 1.0, 0.5, 3);
  core::chain::Plan plan;
  plan.target.lufs_i = -14.0;
  plan.target.ceiling_dbtp = -1.0;
  plan.lookahead_ms = 1.5;
  test::TempDir dir;
  ExportRequest request;
  request.base = "Fail master";
  request.rows = {Row{44100, false}, Row{44100, true}};
  request.formats = {Container::Wav, Container::Flac};
  request.mp3 = true;
  request.folder = dir.path / "out";
  fs::create_directories(request.folder);
  fs::create_directories(request.folder / "Fail master 16-44.1.wav");
  std::vector<std::string> errors;
  std::vector<std::vector<std::string>> events;
  for (const unsigned workers : {1u, 4u}) {
    request.workers = workers;
    std::vector<std::string> seen;
    const auto report =
        export_master(source, plan, std::nullopt, request, [&](const ExportEvent& e) { seen.push_back(event_line(e)); });
    ASSERT_FALSE(report);
    errors.push_back(report.error());
    events.push_back(seen);
  }
  EXPECT_EQ(errors[0], errors[1]);
  EXPECT_EQ(events[0], events[1]);
  EXPECT_EQ(events[0].back(), "file Fail master 16-44.1.wav 0/5 writing");
}

TEST(ExportMaster, AnalysisMasterExportsAsARenderOfItsPlan) {
  // The command line hands the analysis' own master to the export instead of
  // rendering it again: the files must be those of the export's own render.
  const core::AudioBuffer source = test::music_like(44100, 3.0, 0.3, 11);
  core::chain::Target target;
  target.lufs_i = -12.0;
  target.ceiling_dbtp = -1.0;
  target.band_share_db = std::array<double, 3>{-1.0, -9.0, -12.0};
  target.shave_peaks = true;
  auto [master, analysis] = analyse(source, target);
  test::TempDir dir;
  ExportRequest request;
  request.base = "Own master";
  request.rows = {Row{44100, false}, Row{44100, true}};
  request.formats = {Container::Wav, Container::Flac};
  request.mp3 = true;
  request.folder = dir.path / "rendered";
  ASSERT_TRUE(export_rendered(source, master, analysis.plan, 24, request, nullptr));
  request.folder = dir.path / "export";
  ASSERT_TRUE(export_master(source, analysis.plan, 24, request, nullptr));
  EXPECT_TRUE(folder_bytes(dir.path / "rendered") == folder_bytes(dir.path / "export"));
}

TEST(ExportMaster, TheReportedTruePeakIsTheHighestOfTheFilesDelivered) {
  // A 48 kHz mix with a loud top octave above 22.05 kHz (as clipping leaves
  // it): the master's peaks are held with it, the 44.1 kHz files lose it and
  // peak higher, so the master's figure promises less than they hold.
  core::AudioBuffer source = test::music_like(48000, 4.0, 0.5, 1);
  const std::vector<double> top = test::sine(23000.0, 0.05, 0.0, 48000.0, source.len());
  for (auto& channel : source.channels)
    for (std::size_t i = 0; i < channel.size(); ++i) channel[i] += top[i];
  core::chain::Target target;
  target.lufs_i = -9.0;
  target.ceiling_dbtp = -1.0;
  target.band_share_db = std::array<double, 3>{-1.0, -9.0, -12.0};
  const core::chain::Plan plan = analyse(source, target).second.plan;
  test::TempDir dir;
  ExportRequest request;
  request.folder = dir.path;
  request.base = "Peak master";
  request.rows = three_rows;
  request.formats = {Container::Wav};
  const auto report = export_master(source, plan, 16, request, nullptr);
  ASSERT_TRUE(report) << report.error();
  ASSERT_TRUE(report->true_peak_dbtp && report->delivered_peak_dbtp);

  // Each file read back by ffmpeg's decoder: our meter on it, and its plain
  // sample peak, which no true peak can be under.
  double ours = -200.0;
  double sample_peak = 0.0;
  for (const fs::path& file : report->files) {
    const core::AudioBuffer decoded = test::ffmpeg_decode(file);
    ours = std::max(ours, core::analysis::true_peak_dbtp(decoded.channels, decoded.sample_rate));
    for (const auto& channel : decoded.channels)
      for (const double x : channel) sample_peak = std::max(sample_peak, std::fabs(x));
  }
  const double reported = *release::track_outcome(1, "Peak master", {}, *report).true_peak_dbtp;
  // Within the dither's reach (under a thousandth of a dB at 16 bits) of our
  // meter on the files.
  EXPECT_NEAR(reported, ours, 0.002) << "master " << *report->true_peak_dbtp;
  EXPECT_GE(reported, 20.0 * std::log10(sample_peak)) << "master " << *report->true_peak_dbtp;
}

TEST(ExportMaster, TheMp3OfAConvertedMasterIsTheWholeConversionsDelivery) {
  // The export makes the MP3's conversion a piece at a time for each encode;
  // the delivery of the whole conversion is the reference, byte for byte.
  // Cases: a clipped master whose conversion is held under the ceiling and
  // whose MP3 would be trimmed, a quiet one, one channel, and lengths that
  // end inside a piece.
  struct Case {
    const char* name;
    double rate;
    double seconds;
    double gain;
    std::size_t channels;
    double clip;  // sample bound, linear, then raised to `top`; 0 for none
    double top;
    bool held;    // the conversion needs the ceiling's hold
  };
  // (A piece is 65,536 frames at 44.1 kHz: the first case crosses one.)
  const Case cases[] = {{"clipped 48 kHz, held", 48000.0, 1.6, 0.5, 2, 0.2, 0.99, true},
                        {"quiet 96 kHz", 96000.0, 0.7, 0.1, 2, 0.0, 0.0, false},
                        {"clipped mono 96 kHz, held", 96000.0, 0.6, 0.5, 1, 0.2, 0.99, true}};
  for (const Case& c : cases) {
    core::AudioBuffer master = test::music_like(c.rate, c.seconds, c.gain, 21, c.channels);
    if (c.clip > 0.0) {
      for (auto& channel : master.channels)
        for (double& x : channel) x = std::clamp(x, -c.clip, c.clip) * (c.top / c.clip);
    }
    const io::mp3::Lame lame(320);
    core::chain::Plan plan;
    plan.target.lufs_i = -9.0;
    plan.target.ceiling_dbtp = -1.0;
    const auto whole = core::chain::deliver_from(master, core::chain::DeliverOptions{44100.0, std::nullopt, true},
                                                 io::resample::FftResampler{}, &lame, plan.target.ceiling_dbtp);
    ASSERT_TRUE(whole && whole->mp3 && *whole->mp3) << c.name;
    EXPECT_EQ(whole->hold_gain_db != 0.0, c.held) << c.name << ": the case covers " << whole->hold_gain_db;

    test::TempDir dir;
    ExportRequest request;
    request.folder = dir.path;
    request.base = "Converted";
    request.rows = {Row{44100, false}};
    request.formats = {Container::Wav};
    request.mp3 = true;
    const auto report = export_rendered(master, master, plan, 24, request, nullptr);
    ASSERT_TRUE(report) << c.name << ": " << report.error();
    ASSERT_TRUE(report->mp3_report) << c.name;
    const core::chain::EncodeReport& expected = (*whole->mp3)->report;
    EXPECT_EQ(std::tuple(report->mp3_report->encodes, report->mp3_report->trim_db, report->mp3_report->final_dbtp),
              std::tuple(expected.encodes, expected.trim_db, expected.final_dbtp))
        << c.name;
    const auto& bytes = (*whole->mp3)->bytes;
    ASSERT_TRUE(report->mp3) << c.name;
    EXPECT_TRUE(folder_bytes(dir.path)[report->mp3->filename().string()] == std::string(bytes.begin(), bytes.end()))
        << c.name;

    // A trim as the delivery may ask (these masters' MP3s need none): the
    // codec's bytes of the whole conversion as held, scaled.
    for (const double trim_db : {-0.37}) {
      const io::mp3::Lame codec(320);
      const auto expected_bytes = trim_db == 0.0 ? codec.encode(whole->audio)
                                                 : codec.encode_scaled(whole->audio, std::pow(10.0, trim_db / 20.0));
      const auto pieces = converted_mp3_bytes(
          master, whole->hold_gain_db != 0.0 ? std::optional(whole->hold_gain_db) : std::nullopt, trim_db, codec);
      ASSERT_TRUE(expected_bytes && pieces) << c.name;
      EXPECT_TRUE(*pieces == *expected_bytes) << c.name << ", trim " << trim_db;
    }
  }
}

}  // namespace
}  // namespace tarvik::app::engine
