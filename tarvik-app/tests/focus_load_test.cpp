// The order of a focus's work as the page sees it: the source lane before
// the re-plan toward the release level is done, a master whose focus moved
// on (or whose masters were discarded) while it was rendered never shown,
// the whole file read beside the region, and the source's meter queued only
// once the master's render is over. All on seams that hold the re-plan, the
// region read or the render until the test lets them go, or that look at
// the model when the render begins, so nothing depends on how fast anything
// runs.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "focus_fixture.hpp"
#include "tarvik/app/commands/focus.hpp"
#include "tarvik/app/commands/master_waveform.hpp"
#include "tarvik/app/commands/meter_jobs.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/core/chain/preview.hpp"

namespace tarvik::app {
using commands::MasterMeterJob;
using commands::MeterJob;
using commands::MeterTestSeams;
using commands::focus_track;
using commands::set_master_render_seam_for_tests;
using commands::set_meter_test_seams;
using commands::set_replan_seam_for_tests;
using model::Model;
using model::ModelGuard;
using model::TrackEntry;
namespace {

using test_focus::FocusApp;

// A seam that holds every thread reaching it until `let_go`.
struct Hold {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    bool open = false;
  };
  std::shared_ptr<Shared> s = std::make_shared<Shared>();

  std::function<void()> seam() const {
    return [s = s] {
      std::unique_lock hold(s->mutex);
      ++s->arrived;
      s->changed.notify_all();
      if (!s->changed.wait_for(hold, test_focus::deadline, [&] { return s->open; }))
        throw std::runtime_error("the test never let this thread go");
    };
  }
  bool wait_arrived() {
    std::unique_lock hold(s->mutex);
    return s->changed.wait_for(hold, test_focus::deadline, [&] { return s->arrived > 0; });
  }
  int arrived() {
    std::scoped_lock hold(s->mutex);
    return s->arrived;
  }
  void let_go() {
    std::scoped_lock hold(s->mutex);
    s->open = true;
    s->changed.notify_all();
  }
};

// The model with analyses of its own, so that no re-plan kept by another
// test's focus (kept by analysis and target) is taken.
Model with_own_analyses(Model model) {
  for (TrackEntry& t : model.tracks)
    if (t.analysis) t.analysis = std::make_shared<const core::chain::preview::Analysis>(*t.analysis);
  return model;
}

std::vector<nlohmann::json> lanes_of(const std::vector<test_focus::Event>& events) {
  std::vector<nlohmann::json> out;
  for (const auto& e : events)
    if (e.name == "waveforms") out.push_back(e.payload);
  return out;
}

// The re-plan held at its seam: the source lane still arrives (the first
// "waveforms", no master, the session stored without a re-plan yet), and the
// master's lane only after the re-plan is let go. Focusing runs on a thread
// of its own so that an order that re-plans first would hold it, not the
// test.
TEST(FocusLoad, TheSourceLaneDoesNotWaitForTheReplan) {
  FocusApp a(with_own_analyses(test_focus::release().model));
  Hold replan;
  set_replan_seam_for_tests(replan.seam());
  struct Unset {
    ~Unset() { set_replan_seam_for_tests({}); }
  } unset;
  std::thread focusing([&] { EXPECT_TRUE(focus_track(a.app, 1)); });
  struct Join {
    Hold& hold;
    std::thread& t;
    ~Join() {
      hold.let_go();
      t.join();
    }
  } join{replan, focusing};

  ASSERT_TRUE(test_focus::eventually([&] { return !a.recording->named("waveforms").empty(); }))
      << "no source lane while the re-plan was held";
  EXPECT_EQ(replan.arrived(), 1) << "the re-plan was being made (and is still held)";
  {
    const ModelGuard m = a.model();
    ASSERT_TRUE(m->session);
    EXPECT_FALSE(m->session->replan) << "the source lane came before the re-plan was stored";
  }
  const auto first = a.recording->named("waveforms").front().payload;
  EXPECT_TRUE(first.at("master").is_null());
  EXPECT_GT(first.at("source").at("bins").get<std::uint64_t>(), 0u);

  replan.let_go();
  ASSERT_TRUE(a.settled());
  const auto lanes = a.recording->named("waveforms");
  ASSERT_GE(lanes.size(), 2u);
  EXPECT_FALSE(lanes.back().payload.at("master").is_null()) << "the master's lane follows the re-plan";
  const ModelGuard m = a.model();
  ASSERT_TRUE(m->session && m->session->replan);
  EXPECT_EQ(m->session->replan->plan.target.lufs_i, *m->release_level);
  ASSERT_TRUE(m->tracks[1].master_wave);
  EXPECT_EQ(m->tracks[1].master_wave->plan, m->session->replan->plan);
  const auto [from, to] = core::chain::preview::preview_window(*m->session->analysis, m->session->replan->plan,
                                                                m->session->selection.first,
                                                                m->session->selection.second);
  EXPECT_TRUE(m->session->loaded->covers(from, to))
      << "the region read before the re-plan covers the re-plan's preview window";
}

// Track 1's master held at the render seam, then the focus goes back to
// track 0 (a held return) or the masters are discarded: the render, once let
// go, keeps nothing, queues no meter and shows no lane; the held return
// meanwhile shows its lanes and both meters in one event, reading and
// rendering nothing.
TEST(FocusLoad, AMasterOvertakenWhileRenderedIsNeverShown) {
  struct Case {
    const char* what;
    bool refocus;  // else the masters are discarded
  };
  for (const Case c : {Case{"focus moved back to track 0", true}, Case{"masters discarded", false}}) {
    SCOPED_TRACE(c.what);
    Model model = with_own_analyses(test_focus::long_release().model);
    // Both tracks 1 dB under their made masters: each focus renders one.
    for (TrackEntry& t : model.tracks) t.controls.loudness_db = -1.0;
    FocusApp a(std::move(model));
    ASSERT_TRUE(focus_track(a.app, 0));
    ASSERT_TRUE(a.settled());
    std::shared_ptr<const core::analysis::Waveform> first_master, made_1;
    {
      const ModelGuard m = a.model();
      ASSERT_TRUE(m->tracks[0].master_wave && m->tracks[0].master_wave->meter && m->tracks[0].source_meter);
      first_master = m->tracks[0].master_wave->waveform;
      // Track 1's master as the make left it, under its old plan.
      ASSERT_TRUE(m->tracks[1].master_wave);
      made_1 = m->tracks[1].master_wave->waveform;
    }

    auto master_jobs = std::make_shared<std::atomic<int>>(0);
    MeterTestSeams counting;
    counting.at_job = [master_jobs](const MeterJob& job) {
      if (std::holds_alternative<MasterMeterJob>(job)) ++*master_jobs;
    };
    set_meter_test_seams(counting);
    Hold render;
    set_master_render_seam_for_tests(render.seam());
    struct Unset {
      Hold& hold;
      ~Unset() {
        hold.let_go();
        set_master_render_seam_for_tests({});
        set_meter_test_seams({});
      }
    } unset{render};

    ASSERT_TRUE(focus_track(a.app, 1));
    ASSERT_TRUE(render.wait_arrived()) << "track 1's master was never rendered";
    const std::size_t from = a.recording->size();
    const std::uint64_t reads = a.model()->region_reads;
    const std::uint64_t decodes = engine::DECODES.load();
    if (c.refocus) {
      ASSERT_TRUE(focus_track(a.app, 0));
      ASSERT_TRUE(test_focus::eventually([&] { return !lanes_of(a.recording->since(from)).empty(); }));
      // Nothing else runs for the return: its one event is all there is
      // until the held render is let go.
      ASSERT_TRUE(test_focus::eventually([&] { return a.model()->loads_in_flight == 1; }));
      const auto lanes = lanes_of(a.recording->since(from));
      ASSERT_EQ(lanes.size(), 1u) << "a held return sends its lanes and meters at once";
      EXPECT_FALSE(lanes[0].at("master").is_null());
      EXPECT_FALSE(lanes[0].at("master_meter").is_null());
      EXPECT_FALSE(lanes[0].at("source_meter").is_null());
      EXPECT_EQ(a.model()->region_reads, reads);
      EXPECT_EQ(engine::DECODES.load(), decodes);
      EXPECT_EQ(render.arrived(), 1) << "the return rendered nothing";
    } else {
      a.model()->discard_masters();
    }

    render.let_go();
    ASSERT_TRUE(a.settled());
    EXPECT_EQ(master_jobs->load(), 0) << "no meter for the overtaken master";
    const ModelGuard m = a.model();
    const auto lanes = lanes_of(a.recording->since(from));
    if (c.refocus) {
      ASSERT_TRUE(m->tracks[1].master_wave);
      EXPECT_EQ(m->tracks[1].master_wave->waveform, made_1) << "the overtaken master is not kept";
      EXPECT_EQ(m->focused, 0u);
      ASSERT_TRUE(m->tracks[0].master_wave);
      EXPECT_EQ(m->tracks[0].master_wave->waveform, first_master);
      for (const auto& lane : lanes) EXPECT_EQ(lane.at("master"), lanes.front().at("master"));
    } else {
      EXPECT_FALSE(m->tracks[1].master_wave) << "the overtaken master is not kept";
      EXPECT_EQ(m->focused, 1u);
      for (const auto& lane : lanes) EXPECT_TRUE(lane.at("master").is_null());
    }
  }
}

// The source's meter is a single thread over the whole file: measured beside
// the master's render it takes a core from the work the page is waiting for.
// Its job is queued only once the render is over (seen at the render's seam,
// where nothing of it may be queued or stored yet), and still goes ahead of
// the master's meter; both meters reach the page.
TEST(FocusLoad, TheSourceMeterWaitsForTheMastersRender) {
  Model model = with_own_analyses(test_focus::release().model);
  // 1 dB under its made master: the focus renders one.
  for (TrackEntry& t : model.tracks) t.controls.loudness_db = -1.0;
  FocusApp a(std::move(model));
  ASSERT_FALSE(a.model()->tracks[1].source_meter);

  struct Seen {
    std::mutex mutex;
    std::vector<std::string> jobs;
    int renders = 0;
    bool source_meter_queued_at_render = false;
  };
  auto seen = std::make_shared<Seen>();
  MeterTestSeams order;
  order.at_job = [seen](const MeterJob& job) {
    std::scoped_lock hold(seen->mutex);
    seen->jobs.emplace_back(std::holds_alternative<commands::SourceMeterJob>(job) ? "source" : "master");
  };
  set_meter_test_seams(order);
  set_master_render_seam_for_tests([seen, state = a.app.state.get()] {
    const ModelGuard m = lock(*state);
    std::scoped_lock hold(seen->mutex);
    ++seen->renders;
    const TrackEntry& t = m->tracks[1];
    seen->source_meter_queued_at_render = t.source_meter_pending || t.source_meter != nullptr;
  });
  struct Unset {
    ~Unset() {
      set_master_render_seam_for_tests({});
      set_meter_test_seams({});
    }
  } unset;

  ASSERT_TRUE(focus_track(a.app, 1));
  ASSERT_TRUE(a.settled());
  {
    std::scoped_lock hold(seen->mutex);
    EXPECT_EQ(seen->renders, 1);
    EXPECT_FALSE(seen->source_meter_queued_at_render) << "the source's meter was queued before the render ended";
    EXPECT_EQ(seen->jobs, (std::vector<std::string>{"source", "master"}));
  }
  {
    const ModelGuard m = a.model();
    EXPECT_TRUE(m->tracks[1].source_meter);
    ASSERT_TRUE(m->tracks[1].master_wave);
    EXPECT_TRUE(m->tracks[1].master_wave->meter);
  }
  const auto lanes = a.recording->named("waveforms");
  ASSERT_FALSE(lanes.empty());
  EXPECT_FALSE(lanes.back().payload.at("master_meter").is_null());
  EXPECT_FALSE(lanes.back().payload.at("source_meter").is_null());
}

// The whole file the master's render needs is read beside the region and
// the re-plan, not after the source lane: with the region read held at its
// seam, the whole file's decode still begins. The region and the whole file
// are each decoded once, and the master's lane follows.
TEST(FocusLoad, TheWholeFileIsReadBesideTheRegion) {
  Model model = with_own_analyses(test_focus::release().model);
  // 1 dB under its made master: the focus renders one.
  for (TrackEntry& t : model.tracks) t.controls.loudness_db = -1.0;
  FocusApp a(std::move(model));
  test_focus::ReadGate region;
  const std::uint64_t decodes = engine::DECODES.load();
  ASSERT_TRUE(focus_track(a.app, 1));
  ASSERT_TRUE(region.wait_arrived(1));
  EXPECT_TRUE(test_focus::eventually([&] { return engine::DECODES.load() > decodes; }))
      << "the whole file was not read while the region's read was held";
  EXPECT_TRUE(a.recording->named("waveforms").empty());
  region.release();
  ASSERT_TRUE(a.settled());
  EXPECT_EQ(engine::DECODES.load(), decodes + 2) << "the region and the whole file, each once";
  const auto lanes = a.recording->named("waveforms");
  ASSERT_GE(lanes.size(), 2u);
  EXPECT_TRUE(lanes.front().payload.at("master").is_null());
  EXPECT_FALSE(lanes.back().payload.at("master").is_null());
  const ModelGuard m = a.model();
  ASSERT_TRUE(m->session && m->session->replan && m->tracks[1].master_wave);
  EXPECT_EQ(m->tracks[1].master_wave->plan, m->session->replan->plan);
}

}  // namespace
}  // namespace tarvik::app
