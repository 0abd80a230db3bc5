// The meter jobs: a source meter measured on the whole file and kept on its
// track, a master meter kept on the master wave holding its very waveform,
// and every way each of them ends.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>

#include "alloc_count.hpp"
#include "meter_fixture.hpp"
#include "tarvik/app/commands/meter_jobs.hpp"

namespace tarvik::app {
using commands::MeterJob;
using commands::MeterTestSeams;
using commands::measure_master_meter;
using commands::measure_source_meter;
using commands::set_meter_test_seams;
using model::MasterWave;
using model::ModelGuard;
using model::Session;
namespace {

using test_meter::App;
using test_meter::Gate;
using test_meter::StderrCapture;

// Meter seams that count the jobs taken and the meters measured; the meter
// waits at `gate` (open unless a test closes it).
struct Counting {
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<std::atomic<int>> jobs = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> measured = std::make_shared<std::atomic<int>>(0);
  explicit Counting(bool open = true, std::chrono::milliseconds store_limit = std::chrono::seconds(120)) {
    if (open) gate->open();
    MeterTestSeams s;
    s.at_job = [jobs = jobs](const MeterJob&) { ++*jobs; };
    s.meter = [gate = gate, measured = measured](const core::analysis::SignalPieces& audio) {
      EXPECT_TRUE(gate->pass()) << "the test never opened the meter's gate";
      ++*measured;
      return engine::meter(audio);
    };
    s.master_store_limit = store_limit;
    set_meter_test_seams(std::move(s));
  }
  ~Counting() { gate->open(); }
};

// Holds the worker on a job of its own until `open`.
std::shared_ptr<Gate> hold_worker(const App& a) {
  auto gate = std::make_shared<Gate>();
  a.app.meter_worker->send([gate](bool) { EXPECT_TRUE(gate->pass()); });
  EXPECT_TRUE(gate->wait_arrivals(1));
  return gate;
}

const std::regex source_line(
    R"(\[timing \d+\.\d{3}\] meter measured in \d+\.\d\d s \(source, 60\.0 s of audio, 600 frames\)\n)");

TEST(SourceMeter, ARegionSessionIsMeteredOnTheWholeFile) {
  test::TempDir dir;
  const auto region = test_meter::region_copy(dir.path / "mix.wav");
  App a;
  test_meter::focus_real(a, region);
  Counting seams(false);
  StderrCapture capture;

  measure_source_meter(a.app, region);
  EXPECT_TRUE(a.model()->tracks[0].source_meter_pending);
  // While it is pending (the meter waits at the gate) a second load queues
  // nothing.
  ASSERT_TRUE(seams.gate->wait_arrivals(1));
  measure_source_meter(a.app, region);
  seams.gate->open();
  ASSERT_TRUE(a.fence());
  EXPECT_EQ(seams.jobs->load(), 1);

  const auto whole = engine::load_audio(region->path);
  ASSERT_TRUE(whole);
  {
    ModelGuard model = a.model();
    EXPECT_FALSE(model->tracks[0].source_meter_pending);
    ASSERT_NE(model->tracks[0].source_meter, nullptr);
    EXPECT_EQ(*model->tracks[0].source_meter, engine::meter(*whole));
    EXPECT_EQ(model->tracks[0].source_meter->frames, 600u);
  }
  const auto sent = a.recording->named("waveforms");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].json).at("source_meter").at("frames"), 600);

  // Once stored, no further job.
  measure_source_meter(a.app, region);
  ASSERT_TRUE(a.fence());
  EXPECT_EQ(seams.jobs->load(), 1);
  EXPECT_FALSE(a.model()->tracks[0].source_meter_pending);

  const std::string err = capture.take();
  EXPECT_TRUE(std::regex_match(err, source_line)) << err;
}

// Without a test seam, a region session's WAV file is metered ten seconds at
// a time and never read whole: six region reads of its minute, no
// allocation as large as a quarter of one channel (a whole read, as doubles
// or as floats, takes a channel's length at once), the whole file's meter;
// a file gone meanwhile ends it with the region read's sentence.
TEST(SourceMeter, AWavFileIsReadTenSecondsAtATime) {
  test::TempDir dir;
  const auto region = test_meter::region_copy(dir.path / "mix.wav");
  const auto whole = engine::load_audio(region->path);
  ASSERT_TRUE(whole);
  App a;
  test_meter::focus_real(a, region);
  set_meter_test_seams({});
  const std::uint64_t decodes = engine::DECODES.load();
  test::reset_largest_allocation();
  measure_source_meter(a.app, region);
  ASSERT_TRUE(a.fence());
  EXPECT_EQ(engine::DECODES.load() - decodes, 6u);
  EXPECT_LT(test::largest_allocation(), region->total_frames * sizeof(double) / 4);
  {
    ModelGuard model = a.model();
    ASSERT_NE(model->tracks[0].source_meter, nullptr);
    EXPECT_EQ(*model->tracks[0].source_meter, engine::meter(*whole));
  }

  a.model()->tracks[0].source_meter.reset();
  std::filesystem::remove(region->path);
  const auto gone = engine::load_region(*region, 0, 441000);
  ASSERT_FALSE(gone);
  StderrCapture capture;
  measure_source_meter(a.app, region);
  ASSERT_TRUE(a.fence());
  EXPECT_EQ(capture.take(), "[meter] the source's meter was not measured: " + gone.error() + "\n");
  EXPECT_EQ(a.model()->tracks[0].source_meter, nullptr);
}

// A region session's source is read again as floats when they hold its
// samples; one they cannot hold (32-bit integers) is read as doubles. Either
// way the meter is the whole file's.
TEST(SourceMeter, ASourceFloatsCannotHoldIsMeteredFromDoubles) {
  test::TempDir dir;
  const std::filesystem::path path = dir.path / "words32.wav";
  test::run_tool("sox -n -r 44100 -c 2 -b 32 -e signed-integer '" + path.string() +
                 "' synth 3 pinknoise vol 0.3 2>&1");
  const auto whole = engine::load(path);
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ(whole->source_bits, 32u);
  const auto region = engine::load_region(*whole, 0, 44100);
  ASSERT_TRUE(region) << region.error();
  const auto held = std::make_shared<const engine::Loaded>(*region);
  App a;
  test_meter::focus_real(a, held);
  Counting seams;
  measure_source_meter(a.app, held);
  ASSERT_TRUE(a.fence());
  ModelGuard model = a.model();
  ASSERT_NE(model->tracks[0].source_meter, nullptr);
  EXPECT_EQ(*model->tracks[0].source_meter, engine::meter(whole->buffer));
}

TEST(SourceMeter, AJobWhoseTrackLostTheFocusMeasuresNothing) {
  const test_meter::RealTrack& t = test_meter::real_track();
  App a;
  test_meter::focus_real(a, t.whole);
  Counting seams;
  StderrCapture capture;
  const auto held = hold_worker(a);
  measure_source_meter(a.app, t.whole);
  a.model()->focused.reset();
  held->open();
  ASSERT_TRUE(a.fence());
  EXPECT_EQ(seams.jobs->load(), 1);
  EXPECT_EQ(seams.measured->load(), 0);
  {
    ModelGuard model = a.model();
    EXPECT_FALSE(model->tracks[0].source_meter_pending);
    EXPECT_EQ(model->tracks[0].source_meter, nullptr);
  }
  EXPECT_EQ(a.recording->count("waveforms"), 0u);
  EXPECT_EQ(capture.take(), "");

  // Focused again, a later load queues it again and it is measured.
  a.model()->focused = 0;
  measure_source_meter(a.app, t.whole);
  ASSERT_TRUE(a.fence());
  EXPECT_EQ(seams.measured->load(), 1);
  EXPECT_NE(a.model()->tracks[0].source_meter, nullptr);
}

TEST(SourceMeter, NoTrackOfThatPathQueuesNothing) {
  const test_meter::RealTrack& t = test_meter::real_track();
  App a;
  test_meter::focus_real(a, t.whole);
  a.model()->tracks[0].path = "elsewhere.wav";
  Counting seams;
  measure_source_meter(a.app, t.whole);
  ASSERT_TRUE(a.fence());
  EXPECT_EQ(seams.jobs->load(), 0);
}

TEST(SourceMeter, AFileGoneSinceTheRegionWasReadIsLogged) {
  test::TempDir dir;
  const auto region = test_meter::region_copy(dir.path / "mix.wav");
  App a;
  test_meter::focus_real(a, region);
  Counting seams;
  std::filesystem::remove(region->path);
  const auto read = engine::load_audio(region->path);
  ASSERT_FALSE(read);
  StderrCapture capture;
  measure_source_meter(a.app, region);
  ASSERT_TRUE(a.fence());
  EXPECT_EQ(capture.take(), "[meter] the source's meter was not measured: " + read.error() + "\n");
  EXPECT_FALSE(a.model()->tracks[0].source_meter_pending);
  EXPECT_EQ(a.model()->tracks[0].source_meter, nullptr);
  EXPECT_EQ(a.recording->count("waveforms"), 0u);
}

// A master of two seconds, its waveform, and a model whose one focused
// track is a session on "m.wav" re-planned under `plan`.
struct MasterJobs : ::testing::Test {
  App a;
  core::chain::Plan plan;
  core::AudioBuffer master = test::music_like(44100, 2, 0.3, 3);
  std::shared_ptr<const core::analysis::Waveform> lanes =
      std::make_shared<const core::analysis::Waveform>(core::analysis::waveform(master));

  void SetUp() override {
    plan.target.lufs_i = -14.0;
    auto loaded = std::make_shared<engine::Loaded>();
    loaded->path = "m.wav";
    loaded->total_frames = master.len();
    loaded->waveform = lanes;
    auto replan = std::make_shared<core::chain::preview::Replan>();
    replan->plan = plan;
    ModelGuard model = a.model();
    model->tracks.emplace_back("m.wav");
    model->focused = 0;
    Session session;
    session.loaded = loaded;
    session.replan = replan;
    model->session = std::move(session);
  }
  void store(std::shared_ptr<const core::analysis::Waveform> w) {
    a.model()->tracks[0].master_wave = MasterWave{plan, -14.0, std::move(w), nullptr};
  }
  std::shared_ptr<const engine::Meter> stored_meter() { return a.model()->tracks[0].master_wave->meter; }
};

std::string master_line(const std::string& suffix) {
  return R"(\[timing \d+\.\d{3}\] meter measured in \d+\.\d\d s \(master, 2\.0 s of audio, 20 frames\))" + suffix +
         "\n";
}

TEST_F(MasterJobs, ReplacedBeforeItIsTakenIsDroppedSilently) {
  Counting seams;
  auto w = std::make_shared<const core::analysis::Waveform>(*lanes);
  store(w);
  StderrCapture capture;
  const auto held = hold_worker(a);
  measure_master_meter(a.app, w, master);
  w.reset();
  store(std::make_shared<const core::analysis::Waveform>(*lanes));  // an apply made another master
  held->open();
  ASSERT_TRUE(a.fence());
  EXPECT_EQ(capture.take(), "");
  EXPECT_EQ(seams.measured->load(), 0);
  EXPECT_EQ(stored_meter(), nullptr);
  EXPECT_EQ(a.recording->count("waveforms"), 0u);
}

TEST_F(MasterJobs, StoredOnItsMasterWave) {
  Counting seams;
  store(lanes);
  StderrCapture capture;
  measure_master_meter(a.app, lanes, master);
  ASSERT_TRUE(a.fence());
  EXPECT_TRUE(std::regex_match(capture.take(), std::regex(master_line(""))));
  ASSERT_NE(stored_meter(), nullptr);
  EXPECT_EQ(*stored_meter(), engine::meter(master));
  const auto sent = a.recording->named("waveforms");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].json).at("master_meter").at("frames"), 20);
}

TEST_F(MasterJobs, MeasuredBeforeItsMasterWaveIsStoredWaitsForIt) {
  Counting seams;
  StderrCapture capture;
  measure_master_meter(a.app, lanes, master);
  ASSERT_TRUE(seams.gate->wait_arrivals(1));
  // The worker is polling now; the apply stores its master a little later.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(a.recording->count("waveforms"), 0u);
  store(lanes);
  ASSERT_TRUE(a.fence());
  EXPECT_TRUE(std::regex_match(capture.take(), std::regex(master_line(""))));
  EXPECT_NE(stored_meter(), nullptr);
  EXPECT_EQ(a.recording->count("waveforms"), 1u);
}

TEST_F(MasterJobs, ReplacedWhileMeasuringIsNotKept) {
  Counting seams(false);
  auto w = std::make_shared<const core::analysis::Waveform>(*lanes);
  store(w);
  StderrCapture capture;
  measure_master_meter(a.app, w, master);
  w.reset();
  ASSERT_TRUE(seams.gate->wait_arrivals(1));
  store(lanes);  // replaced while its meter runs
  seams.gate->open();
  ASSERT_TRUE(a.fence());
  EXPECT_TRUE(std::regex_match(capture.take(), std::regex(master_line("; its master was replaced meanwhile, not kept"))));
  EXPECT_EQ(stored_meter(), nullptr);
  EXPECT_EQ(a.recording->count("waveforms"), 0u);
}

TEST_F(MasterJobs, NeverStoredIsGivenUpAtTheLimit) {
  Counting seams(true, std::chrono::milliseconds(200));
  StderrCapture capture;
  const auto start = std::chrono::steady_clock::now();
  measure_master_meter(a.app, lanes, master);  // `lanes` stays held here, never stored
  ASSERT_TRUE(a.fence());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_TRUE(
      std::regex_match(capture.take(), std::regex(master_line("; its master was not stored within 120 s, not kept"))));
  EXPECT_EQ(a.recording->count("waveforms"), 0u);
}

}  // namespace
}  // namespace tarvik::app
