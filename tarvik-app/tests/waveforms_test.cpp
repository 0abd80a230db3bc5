// The "waveforms" event: the reduction of a waveform to lanes of at most so
// many columns, and what the event carries for the focused track.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "meter_fixture.hpp"
#include "tarvik/app/commands/waveforms.hpp"
#include "tarvik/app/engine/target_words.hpp"
#include "tarvik/app/json/payloads.hpp"

namespace tarvik::app {
using commands::emit_waveforms;
using commands::waveform_columns;
using model::AppHandle;
using model::MasterWave;
using model::Model;
using model::ModelGuard;
using model::Session;
using model::WaveformJson;
namespace {

using test_meter::App;
using test_meter::Event;
using test_meter::Gate;
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

// A waveform of `channels` channels of `bins` bins at 441 frames per bin
// (44.1 kHz), bin i of channel c being (−v, v) with v = ((i·7 + c·3) mod 101)
// ÷ 100, so that every chunk has its own extremes somewhere inside it.
core::analysis::Waveform ramp(std::size_t channels, std::size_t bins) {
  core::analysis::Waveform w;
  w.sample_rate = 44100;
  w.frames_per_bin = 441;
  for (std::size_t c = 0; c < channels; ++c) {
    auto& pairs = w.peaks.emplace_back();
    for (std::size_t i = 0; i < bins; ++i) {
      const float v = static_cast<float>((i * 7 + c * 3) % 101) / 100.0f;
      pairs.emplace_back(-v, v);
    }
  }
  return w;
}

// The columns recomputed straight from the definition, for comparison.
std::vector<std::pair<float, float>> expected_columns(const std::vector<std::pair<float, float>>& pairs,
                                                      std::size_t step) {
  std::vector<std::pair<float, float>> out;
  for (std::size_t from = 0; from < pairs.size(); from += step) {
    float lo = inf_f, hi = -inf_f;
    for (std::size_t i = from; i < std::min(pairs.size(), from + step); ++i) {
      if (!std::isnan(pairs[i].first) && pairs[i].first < lo) lo = pairs[i].first;
      if (!std::isnan(pairs[i].second) && pairs[i].second > hi) hi = pairs[i].second;
    }
    out.emplace_back(lo, hi);
  }
  return out;
}

TEST(WaveformColumns, TableOfBinCountsAndLimits) {
  struct Case {
    std::size_t channels, bins, limit;
    std::uint64_t columns, step;
  };
  const Case cases[] = {
      {2, 60000, 4000, 4000, 15},  // a 10-minute file at 44.1 kHz
      {2, 4000, 4000, 4000, 1},    // at the limit: untouched
      {2, 3999, 4000, 3999, 1},
      {2, 4001, 4000, 2001, 2},    // the last column from one bin
      {1, 1200, 600, 600, 2},      // the make's "track_peaks" limit
      {1, 601, 600, 301, 2},
      {2, 0, 4000, 0, 1},          // channels without bins
      {0, 0, 4000, 0, 1},          // no channels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " ch, " << c.bins << " bins, limit " << c.limit);
    const core::analysis::Waveform w = ramp(c.channels, c.bins);
    const WaveformJson lanes = waveform_columns(w, 12345, c.limit);
    EXPECT_EQ(lanes.frames, 12345u);
    EXPECT_EQ(lanes.bins, c.columns);
    EXPECT_EQ(lanes.frames_per_bin, 441 * c.step);
    ASSERT_EQ(lanes.channels.size(), c.channels);
    for (std::size_t ch = 0; ch < c.channels; ++ch) {
      EXPECT_EQ(lanes.channels[ch], expected_columns(w.peaks[ch], c.step));
    }
  }
  // 60,000 bins: 15 × 441 = 6615 frames per column.
  EXPECT_EQ(waveform_columns(ramp(2, 60000), 0, 4000).frames_per_bin, 6615u);
  // 4001 bins: the last column is the last bin alone.
  const auto w = ramp(1, 4001);
  EXPECT_EQ(waveform_columns(w, 0, 4000).channels[0].back(), w.peaks[0][4000]);
}

TEST(WaveformColumns, NaNIsIgnoredAndAnAllNaNChunkIsNull) {
  core::analysis::Waveform w;
  w.frames_per_bin = 480;
  // Eight bins, limit 4: step 2. Chunk 0 has one NaN bin, chunk 1 only NaN,
  // chunk 2 NaN in one half of each pair, chunk 3 ordinary.
  w.peaks = {{{nan_f, nan_f}, {-0.5f, 0.25f}, {nan_f, nan_f}, {nan_f, nan_f}, {-0.1f, nan_f}, {nan_f, 0.3f},
              {-0.2f, 0.2f}, {-0.4f, 0.1f}}};
  const WaveformJson lanes = waveform_columns(w, 3840, 4);
  ASSERT_EQ(lanes.bins, 4u);
  EXPECT_EQ(lanes.channels[0][0], std::make_pair(-0.5f, 0.25f));
  EXPECT_EQ(lanes.channels[0][1], std::make_pair(inf_f, -inf_f));
  EXPECT_EQ(lanes.channels[0][2], std::make_pair(-0.1f, 0.3f));
  EXPECT_EQ(lanes.channels[0][3], std::make_pair(-0.4f, 0.2f));
  // In JSON the empty chunk is [null, null]: no non-finite number is written.
  const std::string text = app::json::to_json(lanes);
  EXPECT_EQ(nlohmann::json::parse(text).at("channels")[0][1], nlohmann::json::parse("[null,null]")) << text;
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
  EXPECT_EQ(text.find("NaN"), std::string::npos) << text;
}

// A session on "a.wav" with a 10-bin waveform and a re-plan at −14 LUFS; two
// tracks, the first focused, holding a master made under that plan and both
// meters.
struct WaveformsEvent : ::testing::Test {
  App a;
  core::chain::Plan plan_now, plan_before;
  std::shared_ptr<const core::analysis::Waveform> master_lanes;
  std::shared_ptr<const engine::Meter> master_meter, source_meter;

  void SetUp() override {
    plan_now.target.lufs_i = -14.0;
    plan_now.gain_db = 3.5;
    plan_before = plan_now;
    plan_before.gain_db = 4.0;  // an older plan: one field differs
    master_lanes = std::make_shared<const core::analysis::Waveform>(ramp(2, 10));
    master_meter = std::make_shared<const engine::Meter>(engine::Meter{0.1, 0.4, 1, {-20.5f}, {-1.25f}});
    source_meter = std::make_shared<const engine::Meter>(engine::Meter{0.1, 0.4, 1, {-30.0f}, {std::nullopt}});

    auto loaded = std::make_shared<engine::Loaded>();
    loaded->path = "a.wav";
    loaded->total_frames = 4410;
    loaded->sample_rate = 44100;
    loaded->channels = 2;
    loaded->waveform = std::make_shared<const core::analysis::Waveform>(ramp(2, 10));
    auto replan = std::make_shared<core::chain::preview::Replan>();
    replan->plan = plan_now;

    ModelGuard model = a.model();
    model->profile = engine::Profile{engine::Profile::club};
    model->tracks.emplace_back("a.wav");
    model->tracks.emplace_back("b.wav");
    model->focused = 0;
    model->tracks[0].master_wave = MasterWave{plan_now, -14.1, master_lanes, master_meter};
    model->tracks[0].source_meter = source_meter;
    Session session;
    session.loaded = loaded;
    session.replan = replan;
    model->session = std::move(session);
  }

  // The one "waveforms" event sent by one emit, in key order.
  nlohmann::ordered_json emit_one() {
    const std::size_t before = a.recording->count("waveforms");
    emit_waveforms(a.app);
    const auto sent = a.recording->named("waveforms");
    EXPECT_EQ(sent.size(), before + 1);
    return nlohmann::ordered_json::parse(sent.back().json);
  }
};

TEST_F(WaveformsEvent, KeysInOrderWithMasterAndBothMeters) {
  const auto p = emit_one();
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"frames", "source", "master", "master_target", "master_meter",
                                            "source_meter"}));
  EXPECT_EQ(p["frames"], 4410);
  std::vector<std::string> lane_keys;
  for (const auto& [k, v] : p["source"].items()) lane_keys.push_back(k);
  EXPECT_EQ(lane_keys, (std::vector<std::string>{"frames", "bins", "frames_per_bin", "channels"}));
  EXPECT_EQ(p["source"]["frames"], 4410);
  EXPECT_EQ(p["source"]["bins"], 10);
  EXPECT_EQ(p["master"]["frames"], 4410);  // the file's frame count on both lanes
  EXPECT_EQ(p["master"]["channels"][1][3], nlohmann::json::parse(app::json::to_json(waveform_columns(
                                               *master_lanes, 4410, 4000)))["channels"][1][3]);
  EXPECT_EQ(p["master_target"], engine::describe_target(plan_now.target, engine::Profile{engine::Profile::club}));
  EXPECT_FALSE(p["master_target"].get<std::string>().empty());
  EXPECT_EQ(p["master_meter"]["momentary_lufs"][0], -20.5);
  EXPECT_EQ(p["source_meter"]["momentary_lufs"][0], -30.0);
  EXPECT_TRUE(p["source_meter"]["true_peak_dbtp"][0].is_null());
}

TEST_F(WaveformsEvent, TableOfWhatTheFocusedTrackShows) {
  struct Case {
    const char* what;
    std::function<void(Model&)> change;
    bool master, source_meter;
  };
  const Case cases[] = {
      {"as set up", [](Model&) {}, true, true},
      {"its master from an older plan", [&](Model& m) { m.tracks[0].master_wave->plan = plan_before; }, false, true},
      {"no master", [](Model& m) { m.tracks[0].master_wave.reset(); }, false, true},
      {"no re-plan", [](Model& m) { m.session->replan.reset(); }, false, true},
      {"master not yet metered", [](Model& m) { m.tracks[0].master_wave->meter.reset(); }, true, true},
      {"source not yet metered", [](Model& m) { m.tracks[0].source_meter.reset(); }, true, false},
      {"another track focused", [](Model& m) { m.focused = 1; }, false, false},
      {"focus out of range", [](Model& m) { m.focused = 7; }, false, false},
      {"nothing focused", [](Model& m) { m.focused.reset(); }, false, false},
      {"the session is of another file",
       [](Model& m) {
         auto other = std::make_shared<engine::Loaded>(*m.session->loaded);
         other->path = "c.wav";
         m.session->loaded = other;
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();  // a fresh model each time
    {
      ModelGuard model = a.model();
      model->tracks.clear();
      model->tracks.emplace_back("a.wav");
      model->tracks.emplace_back("b.wav");
      model->focused = 0;
      model->tracks[0].master_wave = MasterWave{plan_now, -14.1, master_lanes, master_meter};
      model->tracks[0].source_meter = source_meter;
      c.change(*model);
    }
    const auto p = emit_one();
    EXPECT_EQ(!p["master"].is_null(), c.master);
    EXPECT_EQ(p["master_target"].get<std::string>().empty(), !c.master);
    const bool master_meter = c.master && std::string(c.what) != "master not yet metered";
    EXPECT_EQ(!p["master_meter"].is_null(), master_meter);
    EXPECT_EQ(!p["source_meter"].is_null(), c.source_meter);
    EXPECT_EQ(p["source"]["bins"], 10);  // the source lane is always there
  }
}

TEST_F(WaveformsEvent, NoSessionSendsNothingAndAFailingSinkIsIgnored) {
  a.model()->session.reset();
  emit_waveforms(a.app);
  EXPECT_EQ(a.recording->count("waveforms"), 0u);

  SetUp();
  AppHandle failing = a.app;
  failing.sink = std::make_shared<const model::EventSink>(
      [](std::string_view, std::string_view) -> core::Result<void> { return core::fail("the window is gone"); });
  EXPECT_NO_THROW(emit_waveforms(failing));
  // And the model's lock is free afterwards.
  EXPECT_TRUE(a.model()->session.has_value());
}

TEST_F(WaveformsEvent, NaNSamplesGiveNullColumnsNeverANonFiniteNumber) {
  core::AudioBuffer silent_nan;
  silent_nan.sample_rate = 44100;
  silent_nan.channels = {std::vector<double>(4410, std::nan("")), std::vector<double>(4410, 0.25)};
  auto loaded = std::make_shared<engine::Loaded>();
  loaded->path = "a.wav";
  loaded->total_frames = 4410;
  loaded->waveform = std::make_shared<const core::analysis::Waveform>(core::analysis::waveform(silent_nan));
  a.model()->session->loaded = loaded;
  const auto p = emit_one();
  ASSERT_EQ(p["source"]["bins"], 10);
  for (const auto& column : p["source"]["channels"][0]) EXPECT_EQ(column, nlohmann::json::parse("[null,null]"));
  EXPECT_EQ(p["source"]["channels"][1][0], nlohmann::json::parse("[0.25,0.25]"));
}

// An apply and the master's meter send "waveforms" from two threads. The
// one that read the model first must also be sent first: else a copy taken
// before the meter was stored arrives last and the meter stays blank.
TEST_F(WaveformsEvent, AnOlderCopyIsNeverSentAfterANewerOne) {
  a.model()->tracks[0].master_wave->meter = nullptr;
  Gate first_in_sink;
  std::atomic<int> sends{0};
  a.recording->set_hook([&](const Event& e) {
    if (e.name == "waveforms" && sends.fetch_add(1) == 0) {
      EXPECT_TRUE(first_in_sink.pass());
    }
  });
  std::thread before([&] { emit_waveforms(a.app); });
  ASSERT_TRUE(first_in_sink.wait_arrivals(1));
  a.model()->tracks[0].master_wave->meter = master_meter;  // the meter job stores its meter
  std::thread after([&] { emit_waveforms(a.app); });
  // The newer emit has had ample time to overtake the one held in the sink.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  first_in_sink.open();
  before.join();
  after.join();
  a.recording->set_hook(nullptr);
  const auto sent = a.recording->named("waveforms");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(nlohmann::json::parse(sent[0].json)["master_meter"].is_null());
  EXPECT_EQ(nlohmann::json::parse(sent[1].json)["master_meter"]["momentary_lufs"][0], -20.5);
}

}  // namespace
}  // namespace tarvik::app
