// The meter worker: one thread per application, one job at a time in
// arrival order, faults of a meter logged and survived, a fault of the worker
// itself (or a thread that cannot start) turned into the "worker is gone"
// lines, and a process that exits while a meter runs. The threaded cases also
// run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fault_seams.hpp"
#include "meter_fixture.hpp"
#include "tarvik/app/commands/meter_jobs.hpp"

namespace tarvik::app {
using commands::SourceMeterJob;
using commands::MeterJob;
using commands::MeterTestSeams;
using commands::measure_master_meter;
using commands::measure_source_meter;
using commands::set_meter_test_seams;
using model::AppHandle;
using model::MasterWave;
using model::ModelGuard;
using model::TrackEntry;
namespace {

using test_meter::App;
using test_meter::Gate;
using test_meter::StderrCapture;

// A whole loaded file of one second at `rate` (the rate tags the job), on a
// track of its own path; focused when it is the first.
std::shared_ptr<const engine::Loaded> add_source(App& a, const std::string& name, double rate = 8000) {
  auto loaded = std::make_shared<engine::Loaded>();
  loaded->path = name;
  loaded->buffer = test::noise_like(rate, 1, 0.1, 5);
  loaded->sample_rate = rate;
  loaded->channels = 2;
  loaded->total_frames = loaded->buffer.len();
  ModelGuard model = a.model();
  model->tracks.emplace_back(name);
  if (!model->focused) model->focused = 0;
  return loaded;
}

// A master tagged by its rate, its waveform held by a new track's master
// wave so that the job stores its meter there.
std::shared_ptr<const core::analysis::Waveform> add_master(App& a, core::AudioBuffer& samples, double rate) {
  samples = test::noise_like(rate, 1, 0.1, 6);
  auto w = std::make_shared<const core::analysis::Waveform>(core::analysis::waveform(samples));
  ModelGuard model = a.model();
  model->tracks.emplace_back("master.wav");
  model->tracks.back().master_wave = MasterWave{core::chain::Plan{}, std::nullopt, w, nullptr};
  return w;
}

TEST(MeterWorker, OneJobAtATimeInArrivalOrder) {
  App a;
  auto order = std::make_shared<std::vector<double>>();
  auto order_mutex = std::make_shared<std::mutex>();
  auto running = std::make_shared<std::atomic<int>>(0);
  auto overlapped = std::make_shared<std::atomic<bool>>(false);
  MeterTestSeams s;
  s.meter = [=](const core::analysis::SignalPieces& audio) {
    if (running->fetch_add(1) != 0) *overlapped = true;
    {
      std::scoped_lock hold(*order_mutex);
      order->push_back(audio.sample_rate);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    running->fetch_sub(1);
    return engine::Meter{};
  };
  set_meter_test_seams(s);

  // Twelve jobs from four threads, each thread's own in its order; the
  // worker's order must keep each thread's order and the jobs one by one.
  std::vector<std::vector<std::shared_ptr<const core::analysis::Waveform>>> kept(4);
  std::vector<std::vector<core::AudioBuffer>> masters(4, std::vector<core::AudioBuffer>(3));
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 3; ++i) kept[t].push_back(add_master(a, masters[t][i], 8000 + 100 * t + i));
  }
  StderrCapture capture;
  {
    std::vector<std::jthread> senders;
    for (int t = 0; t < 4; ++t) {
      senders.emplace_back([&, t] {
        for (int i = 0; i < 3; ++i) measure_master_meter(a.app, kept[t][i], masters[t][i]);
      });
    }
  }
  ASSERT_TRUE(a.fence());
  capture.take();
  EXPECT_FALSE(overlapped->load());
  ASSERT_EQ(order->size(), 12u);
  for (int t = 0; t < 4; ++t) {
    std::vector<double> mine;
    for (double rate : *order) {
      if (rate >= 8000 + 100 * t && rate < 8000 + 100 * (t + 1)) mine.push_back(rate);
    }
    EXPECT_EQ(mine, (std::vector<double>{8000.0 + 100 * t, 8001.0 + 100 * t, 8002.0 + 100 * t}));
  }
  ModelGuard model = a.model();
  for (const TrackEntry& track : model->tracks) EXPECT_NE(track.master_wave->meter, nullptr);
}

TEST(MeterWorker, TwoApplicationsNeverShareIt) {
  App first, second;
  EXPECT_NE(first.app.meter_worker, second.app.meter_worker);
  AppHandle copy = first.app;
  EXPECT_EQ(copy.meter_worker, first.app.meter_worker) << "copies of one application share its worker";

  // The first application's worker is held; the second's still runs jobs.
  auto ids = std::make_shared<std::vector<std::thread::id>>(2);
  auto held = std::make_shared<Gate>();
  first.app.meter_worker->send([held, ids](bool) {
    (*ids)[0] = std::this_thread::get_id();
    EXPECT_TRUE(held->pass());
  });
  ASSERT_TRUE(held->wait_arrivals(1));
  second.app.meter_worker->send([ids](bool) { (*ids)[1] = std::this_thread::get_id(); });
  ASSERT_TRUE(second.fence());
  held->open();
  ASSERT_TRUE(first.fence());
  EXPECT_NE((*ids)[0], (*ids)[1]);
  EXPECT_NE((*ids)[0], std::this_thread::get_id());
}

TEST(MeterWorker, AMeterThatThrowsIsLoggedAndTheNextIsMeasured) {
  App a;
  MeterTestSeams s;
  s.meter = [](const core::analysis::SignalPieces& audio) -> engine::Meter {
    if (audio.sample_rate == 9999) throw std::runtime_error("a meter fault");
    return engine::meter(audio);
  };
  set_meter_test_seams(s);
  const auto bad_source = add_source(a, "bad.wav", 9999);
  core::AudioBuffer bad, good;
  const auto bad_master = add_master(a, bad, 9999);
  const auto good_master = add_master(a, good, 8000);

  StderrCapture capture;
  measure_source_meter(a.app, bad_source);
  measure_master_meter(a.app, bad_master, bad);
  measure_master_meter(a.app, good_master, good);
  ASSERT_TRUE(a.fence());
  const std::string err = capture.take();
  EXPECT_TRUE(std::regex_match(err, std::regex("\\[meter\\] the source's meter panicked; it is not shown\n"
                                               "\\[meter\\] the master's meter panicked; it is not shown\n"
                                               "\\[timing [^\n]*\\(master, 1\\.0 s of audio, 10 frames\\)\n")))
      << err;
  ModelGuard model = a.model();
  EXPECT_FALSE(model->tracks[0].source_meter_pending);
  EXPECT_EQ(model->tracks[0].source_meter, nullptr);
  EXPECT_EQ(model->tracks[1].master_wave->meter, nullptr);
  EXPECT_NE(model->tracks[2].master_wave->meter, nullptr);
}

TEST(MeterWorker, AFaultEscapingAJobEndsItAndEveryLaterJobIsToldItIsGone) {
  App a;
  MeterTestSeams s;
  s.at_job = [](const MeterJob& job) {
    if (const auto* source = std::get_if<SourceMeterJob>(&job); source && source->path == "first.wav") {
      throw std::runtime_error("a fault outside the meter");
    }
  };
  set_meter_test_seams(s);
  const auto first = add_source(a, "first.wav");
  const auto second = add_source(a, "second.wav");
  const auto third = add_source(a, "third.wav");
  core::AudioBuffer samples;
  const auto master = add_master(a, samples, 8000);

  StderrCapture capture;
  // Queued together behind a held job: the fault, then two waiting jobs.
  auto held = std::make_shared<Gate>();
  a.app.meter_worker->send([held](bool) { EXPECT_TRUE(held->pass()); });
  ASSERT_TRUE(held->wait_arrivals(1));
  measure_source_meter(a.app, first);
  measure_source_meter(a.app, second);
  measure_master_meter(a.app, master, samples);
  held->open();
  ASSERT_TRUE(test_meter::eventually([&] { return a.app.meter_worker->gone(); }));
  ASSERT_TRUE(test_meter::eventually([&] { return !a.model()->tracks[1].source_meter_pending; }));
  // Sent after it ended: told at once, on the sender's thread.
  measure_source_meter(a.app, third);
  EXPECT_FALSE(a.model()->tracks[2].source_meter_pending);
  measure_master_meter(a.app, master, samples);
  ASSERT_TRUE(a.fence());  // a fence is told it is gone too, and returns
  const std::string err = capture.take();
  EXPECT_EQ(err,
            "[meter] the meter worker stopped after a fault: a fault outside the meter; what is sent to it is not done\n"
            "[meter] the meter's worker is gone; the source's meter is not measured\n"
            "[meter] the meter's worker is gone; the master's meter is not measured\n"
            "[meter] the meter's worker is gone; the source's meter is not measured\n"
            "[meter] the meter's worker is gone; the master's meter is not measured\n");
  ModelGuard model = a.model();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(model->tracks[i].source_meter_pending) << "track " << i + 1 << " left pending";
    EXPECT_EQ(model->tracks[i].source_meter, nullptr);
  }
}

TEST(MeterWorker, AThreadThatCannotStartIsTheGonePathAndTheNextJobTriesAgain) {
  App a;
  const auto source = add_source(a, "s.wav");
  core::AudioBuffer samples;
  const auto master = add_master(a, samples, 8000);
  StderrCapture capture;
  {
    const test::ThreadsCannotStart no_threads;
    ASSERT_TRUE(no_threads.ok());
    measure_source_meter(a.app, source);
    EXPECT_FALSE(a.model()->tracks[0].source_meter_pending);
    measure_master_meter(a.app, master, samples);
  }
  EXPECT_EQ(capture.take(),
            "[meter] the meter's worker is gone; the source's meter is not measured\n"
            "[meter] the meter's worker is gone; the master's meter is not measured\n");
  EXPECT_FALSE(a.app.meter_worker->gone());

  StderrCapture again;
  measure_source_meter(a.app, source);
  ASSERT_TRUE(a.fence());
  again.take();
  EXPECT_NE(a.model()->tracks[0].source_meter, nullptr);
}

// The body of a program that queued meter jobs and returns from main while
// one is being measured.
[[noreturn]] void exit_mid_measure() {
  alarm(30);  // a hang fails the test instead of stalling it
  auto measuring = std::make_shared<Gate>();
  MeterTestSeams s;
  s.meter = [measuring](const core::analysis::SignalPieces& audio) {
    measuring->pass();  // never opened: measures until the deadline
    return engine::meter(audio);
  };
  set_meter_test_seams(s);
  {
    App* a = new App;  // main's locals: the handle goes, the jobs keep theirs
    core::AudioBuffer first;
    core::AudioBuffer second;
    const auto w1 = add_master(*a, first, 8000);
    const auto w2 = add_master(*a, second, 8000);
    measure_master_meter(a->app, w1, first);
    measure_master_meter(a->app, w2, second);
    measuring->wait_arrivals(1);
    a->app = AppHandle{};
  }
  std::exit(3);
}

// It ends at once with its own status: nothing waits for the worker.
TEST(MeterWorkerExit, ReturningFromMainMidMeasureExitsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(exit_mid_measure(), ::testing::ExitedWithCode(3), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace tarvik::app
