// The focused track's master rendered whole once per plan for its lane: on a
// real 60-second mix analysed toward −12 LUFS, its session holding only the
// selection's region and re-planned 2 dB quieter.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <iostream>
#include <regex>
#include <string>

#include "meter_fixture.hpp"
#include "tarvik/app/commands/master_waveform.hpp"
#include "tarvik/app/commands/meter_jobs.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/core/chain/preview.hpp"

namespace tarvik::app {
using commands::SourceMeterJob;
using commands::MeterJob;
using commands::MeterTestSeams;
using commands::ensure_master_waveform;
using commands::master_waveform_busy;
using commands::set_meter_test_seams;
using model::MasterWave;
using model::Model;
using model::ModelGuard;
using readout::clear_busy;
namespace {

using test_meter::App;
using test_meter::Gate;
using test_meter::StderrCapture;

const std::string busy_words(master_waveform_busy);

// The largest |sample| over every channel of a waveform's lanes.
float highest_peak(const core::analysis::Waveform& w) {
  float top = 0.0f;
  for (const auto& channel : w.peaks) {
    for (const auto& [lo, hi] : channel) top = std::fmax(top, std::fmax(std::fabs(lo), std::fabs(hi)));
  }
  return top;
}

// The meter seams for one test: jobs counted by kind; the meter waits at
// `gate` before measuring.
struct CountingSeams {
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<std::atomic<int>> sources = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> masters = std::make_shared<std::atomic<int>>(0);
  CountingSeams() {
    MeterTestSeams s;
    s.at_job = [sources = sources, masters = masters](const MeterJob& job) {
      (std::holds_alternative<SourceMeterJob>(job) ? *sources : *masters) += 1;
    };
    s.meter = [gate = gate](const core::analysis::SignalPieces& audio) {
      EXPECT_TRUE(gate->pass()) << "the test never opened the meter's gate";
      return engine::meter(audio);
    };
    set_meter_test_seams(std::move(s));
  }
  // A test that stopped early still lets the worker go on.
  ~CountingSeams() { gate->open(); }
};

TEST(MasterWaveform, RenderedOncePerPlanFromTheWholeFile) {
  const test_meter::RealTrack& t = test_meter::real_track();
  test::TempDir dir;
  const auto [from, to] = t.whole->selection;
  const auto region = test_meter::region_copy(dir.path / "mix.wav");
  ASSERT_FALSE(region->is_whole());
  App a;
  test_meter::focus_real(a, region);
  const CountingSeams seams;

  // What the sink saw while the sentence was shown: the activities held.
  const std::size_t held_before = runtime::priority::Activity::held();
  auto held_while_busy = std::make_shared<std::atomic<std::size_t>>(0);
  a.recording->set_hook([held_while_busy](const test_meter::Event& e) {
    if (e.name == "readout" && nlohmann::json::parse(e.json).at("busy_what") == busy_words) {
      *held_while_busy = runtime::priority::Activity::held();
    }
  });

  const std::uint64_t decodes = engine::DECODES.load();
  StderrCapture capture;
  ensure_master_waveform(a.app, 1);
  EXPECT_EQ(engine::DECODES.load(), decodes + 1) << "the region session reads the whole file once";
  std::cout << "the selection [" << from << ", " << to << "), the region held [" << region->region_start << ", "
            << region->region_start + region->buffer.len() << ")\n";
  EXPECT_EQ(held_while_busy->load(), held_before + 1) << "one \"Rendering a master\" activity while it renders";
  EXPECT_EQ(runtime::priority::Activity::held(), held_before);
  // The sentence (repeated by the ticker while it stood), then none: the
  // render's own readout that clears it and, if the ticker woke between the
  // clearing and the test, the ticker's last one.
  auto sentences = a.recording->busy_sentences();
  ASSERT_GE(sentences.size(), 2u);
  EXPECT_EQ(sentences.back(), "");
  while (!sentences.empty() && sentences.back().empty()) sentences.pop_back();
  ASSERT_FALSE(sentences.empty());
  for (const std::string& s : sentences) EXPECT_EQ(s, busy_words);
  EXPECT_EQ(a.recording->count("waveforms"), 0u) << "its caller sends the event";

  // The master wave: the re-plan's plan, its loudness and its lanes, not yet
  // metered (the meter waits at the gate).
  const core::AudioBuffer expected = core::chain::preview::export_master(t.whole->buffer, t.replan->plan);
  {
    ModelGuard model = a.model();
    ASSERT_TRUE(model->tracks[0].master_wave);
    const MasterWave& made = *model->tracks[0].master_wave;
    EXPECT_EQ(made.plan, t.replan->plan);
    EXPECT_EQ(made.master_lufs, engine::master_lufs(expected));
    ASSERT_TRUE(made.waveform);
    EXPECT_EQ(made.waveform->peaks, core::analysis::waveform(expected).peaks);
    // Measured beside the render, the lanes and the loudness are the
    // finished master's to the bit (a −0 for a +0 would pass ==).
    const auto whole_lanes = core::analysis::waveform(expected);
    ASSERT_EQ(made.waveform->peaks.size(), whole_lanes.peaks.size());
    for (std::size_t c = 0; c < whole_lanes.peaks.size(); ++c) {
      ASSERT_EQ(made.waveform->peaks[c].size(), whole_lanes.peaks[c].size());
      EXPECT_EQ(std::memcmp(made.waveform->peaks[c].data(), whole_lanes.peaks[c].data(),
                            whole_lanes.peaks[c].size() * sizeof(whole_lanes.peaks[c][0])),
                0);
    }
    EXPECT_EQ(made.waveform->frames_per_bin, whole_lanes.frames_per_bin);
    EXPECT_EQ(made.waveform->sample_rate, whole_lanes.sample_rate);
    ASSERT_TRUE(made.master_lufs);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*made.master_lufs), std::bit_cast<std::uint64_t>(*engine::master_lufs(expected)));
    EXPECT_EQ(made.meter, nullptr);
    // 2 dB quieter than the analysed plan: a lower highest peak.
    const core::AudioBuffer analysed = core::chain::preview::export_master(t.whole->buffer, t.analysis->plan);
    const float quieter = highest_peak(*made.waveform);
    const float as_analysed = highest_peak(core::analysis::waveform(analysed));
    std::cout << "highest peak: " << quieter << " re-planned, " << as_analysed << " as analysed\n";
    EXPECT_LT(quieter, as_analysed);
    EXPECT_FALSE(model->error.has_value());
  }

  // Inside the selection the lane's master is the one the preview plays.
  const auto pcm = engine::preview_pcm(*region, *t.analysis, t.replan->plan, from, to, false, std::nullopt);
  ASSERT_TRUE(pcm) << pcm.error().message();
  double largest = 0.0;
  const std::size_t channels = expected.channels.size();
  for (std::size_t i = 0; i < pcm->frames; ++i) {
    for (std::size_t c = 0; c < channels; ++c) {
      largest = std::max(largest, std::fabs(static_cast<double>(pcm->master[i * channels + c]) -
                                            expected.channels[c][from + i]));
    }
  }
  std::cout << "largest difference from the preview's master inside the selection: " << largest << "\n";
  RecordProperty("largest_preview_difference", std::to_string(largest));
  EXPECT_LE(largest, 2e-6);

  // One master meter job, which stores its meter once the gate opens and
  // sends "waveforms" carrying it.
  ASSERT_TRUE(seams.gate->wait_arrivals(1));
  seams.gate->open();
  ASSERT_TRUE(a.fence());
  EXPECT_EQ(seams.masters->load(), 1);
  EXPECT_EQ(seams.sources->load(), 0);
  EXPECT_NE(a.model()->tracks[0].master_wave->meter, nullptr);
  const auto sent = a.recording->named("waveforms");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(nlohmann::json::parse(sent[0].json).at("master_meter").is_null());

  // Again under the same plan: nothing is read, rendered, shown or queued.
  const std::size_t events = a.recording->count("readout");
  ensure_master_waveform(a.app, 1);
  ASSERT_TRUE(a.fence());
  EXPECT_EQ(engine::DECODES.load(), decodes + 1);
  EXPECT_EQ(a.recording->count("readout"), events);
  EXPECT_EQ(seams.masters->load(), 1);

  const std::string err = capture.take();
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(\[timing \d+\.\d{3}\] master waveform rendered in \d+\.\d s \(track 1\)\n)")))
      << err;
  EXPECT_TRUE(std::regex_search(
      err, std::regex(R"(\[timing \d+\.\d{3}\] meter measured in \d+\.\d\d s \(master, 60\.0 s of audio, 600 frames\)\n)")))
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST(MasterWaveform, AWholeSessionIsRenderedWithoutReading) {
  const test_meter::RealTrack& t = test_meter::real_track();
  App a;
  test_meter::focus_real(a, t.whole);
  const CountingSeams seams;
  seams.gate->open();
  const std::uint64_t decodes = engine::DECODES.load();
  StderrCapture capture;
  ensure_master_waveform(a.app, 1);
  ASSERT_TRUE(a.fence());
  capture.take();
  EXPECT_EQ(engine::DECODES.load(), decodes);
  ASSERT_TRUE(a.model()->tracks[0].master_wave);
  EXPECT_EQ(a.model()->tracks[0].master_wave->plan, t.replan->plan);
}

// The load moved on while the master was rendered: nothing is kept, no line,
// no meter job; the sentence is cleared only when it is still its own.
TEST(MasterWaveform, AnOvertakenLoadKeepsNothing) {
  struct Case {
    const char* what;
    bool newer_sentence;
  };
  for (const Case c : {Case{"its own sentence still shown", false}, Case{"a newer sentence shown", true}}) {
    SCOPED_TRACE(c.what);
    const test_meter::RealTrack& t = test_meter::real_track();
    App a;
    test_meter::focus_real(a, t.whole);
    const CountingSeams seams;
    seams.gate->open();
    // As the sentence is shown, a newer load begins.
    a.recording->set_hook([&a, c, done = false](const test_meter::Event& e) mutable {
      if (done || e.name != "readout" || nlohmann::json::parse(e.json).at("busy_what") != busy_words) return;
      done = true;
      ModelGuard model = a.model();
      model->load_generation = 2;
      if (c.newer_sentence) model->busy.emplace("reading the selection", std::chrono::steady_clock::now());
    });
    StderrCapture capture;
    ensure_master_waveform(a.app, 1);
    ASSERT_TRUE(a.fence());
    const std::string err = capture.take();
    EXPECT_EQ(err, "");
    EXPECT_EQ(seams.masters->load(), 0);
    {
      ModelGuard model = a.model();
      EXPECT_FALSE(model->tracks[0].master_wave.has_value());
      EXPECT_FALSE(model->error.has_value());
      EXPECT_EQ(model->busy ? model->busy->first : "", c.newer_sentence ? "reading the selection" : "");
    }
    a.recording->set_hook(nullptr);
    clear_busy(a.app);  // lets the ticker of the newer sentence end
  }
}

// The file went away or changed since the session was built: the reader's
// sentence becomes the model's error; nothing is stored or queued and the
// sentence is cleared.
TEST(MasterWaveform, AFileThatCannotBeReadAgainIsTheModelsError) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> harm;
    std::string sentence;  // empty: the decoder's own, read afterwards
  };
  const Case cases[] = {
      {"removed", [](const std::filesystem::path& p) { std::filesystem::remove(p); }, ""},
      {"cut short in its header", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 30); }, ""},
      {"now mono",
       [](const std::filesystem::path& p) { test::write_float_wav(p, test::music_like(44100, 60, 0.3, 7, 1)); },
       "{} changed shape since it was analysed: 1 ch at 44100 Hz, was 2 ch at 44100 Hz"},
      {"now 59 s long",
       [](const std::filesystem::path& p) { test::write_float_wav(p, test::music_like(44100, 59, 0.3, 7)); },
       "{} changed length since it was analysed: 2601900 frames, was 2646000"},
      {"other audio of the same shape and length",
       [](const std::filesystem::path& p) { test::write_float_wav(p, test::music_like(44100, 60, 0.3, 8)); },
       "{} has changed since it was analysed: make the masters again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::filesystem::path path = dir.path / "mix.wav";
    const auto region = test_meter::region_copy(path);
    App a;
    test_meter::focus_real(a, region);
    const CountingSeams seams;
    seams.gate->open();
    c.harm(path);
    std::string sentence = c.sentence;
    if (sentence.empty()) {
      const auto read = engine::load_audio(path);
      ASSERT_FALSE(read) << "the harm left a readable file";
      sentence = read.error();
    } else {
      sentence.replace(sentence.find("{}"), 2, path.string());
    }
    StderrCapture capture;
    ensure_master_waveform(a.app, 1);
    ASSERT_TRUE(a.fence());
    EXPECT_EQ(capture.take(), "");
    ModelGuard model = a.model();
    EXPECT_EQ(model->error, "the master's waveform: " + sentence);
    EXPECT_FALSE(model->tracks[0].master_wave.has_value());
    EXPECT_FALSE(model->busy.has_value());
    EXPECT_EQ(seams.masters->load(), 0);
  }
}

TEST(MasterWaveform, NothingToDoWithoutACurrentLoadOrAReplan) {
  const test_meter::RealTrack& t = test_meter::real_track();
  struct Case {
    const char* what;
    std::function<void(Model&)> change;
  };
  const Case cases[] = {
      {"another load's generation", [](Model& m) { m.load_generation = 5; }},
      {"no session", [](Model& m) { m.session.reset(); }},
      {"nothing focused", [](Model& m) { m.focused.reset(); }},
      {"no re-plan", [](Model& m) { m.session->replan.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App a;
    test_meter::focus_real(a, t.whole);
    c.change(*a.model());
    ensure_master_waveform(a.app, 1);
    EXPECT_EQ(a.recording->count("readout"), 0u);
    EXPECT_FALSE(a.model()->tracks[0].master_wave.has_value());
  }
}

}  // namespace
}  // namespace tarvik::app
