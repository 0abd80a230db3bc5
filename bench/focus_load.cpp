// Focusing a made track in the window: a 5-minute 44.1 kHz stereo FLAC (and
// a quieter 1-minute WAV beside it) made toward the streaming profile and
// levelled by the release scan, the level then 1 dB below the asked one (as
// a scan that had to move it leaves it), focused from the other track.
// Timed from `focus_track` to each "waveforms" event:
//   - the source lane (the first event, sent once the session is stored,
//     while the re-plan at the release level is still being made;
//     goal <= 150 ms),
//   - the master lane (the event carrying the master rendered under that
//     re-plan; goal <= 1.2 x one master render, export_master of the file on
//     the cores the focus renders with, timed alone in the same run),
//   - both meters,
// and a held return (the track left and focused again; goal: lanes and
// meters in one event within 50 ms, no read, no render). Beside: the parts
// timed alone, `flac -d` of the file and libebur128's momentary loudness
// and true peak of it, the floor of this order, and the figures of the
// order this replaced (the whole file read after the source lane, the
// source's meter measured beside the master's render). Several cold rounds,
// each on a fresh copy of the made model; medians.
//   bench_focus_load [rounds]
#include <ebur128.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/commands/analyse_queue.hpp"
#include "tarvik/app/commands/focus.hpp"
#include "tarvik/app/commands/scan.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/meter.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/waveform.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/core/huge_pages.hpp"
#include "tarvik/io/decode.hpp"
#include "tarvik/io/write.hpp"

namespace {

using namespace tarvik;
using namespace tarvik::app;
using tarvik::app::commands::analyse_queue;
using tarvik::app::commands::focus_track;
using tarvik::app::model::AppHandle;
using tarvik::app::model::AppState;
using tarvik::app::model::Model;
using tarvik::app::model::ModelGuard;
using tarvik::app::model::Session;
using tarvik::app::model::TrackEntry;
using tarvik::app::model::lock;
using tarvik::app::model::make_handle;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double rate = 44100;
constexpr double seconds = 300;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? NAN : v[v.size() / 2];
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_focus_load: %s\n", why.c_str());
  std::exit(1);
}

struct Sent {
  std::string name;
  Clock::time_point at;
  std::string json;
};

struct Recorder {
  std::mutex mutex;
  std::vector<Sent> events;
};

bool has_null(const std::string& json, const std::string& key) {
  return json.find("\"" + key + "\":null") != std::string::npos;
}
bool has_value(const std::string& json, const std::string& key) {
  return json.find("\"" + key + "\":") != std::string::npos && !has_null(json, key);
}

// Waits until every worker has let go of the application and no load runs.
void settle(const AppHandle& app) {
  const auto until = Clock::now() + 300s;
  for (;;) {
    if (app.state.use_count() == 1 && !lock(*app.state)->loading) return;
    if (Clock::now() > until) die("the focus did not settle within 300 s");
    std::this_thread::sleep_for(1ms);
  }
}

struct Times {
  double source_ms = NAN, master_ms = NAN, meters_ms = NAN;
  std::size_t events = 0;
  bool first_without_master = false;
};

// Times from `t0` to the first "waveforms", the first with a master, and
// the first with both meters, among the events from `from` on.
Times times_of(Recorder& rec, std::size_t from, Clock::time_point t0) {
  std::scoped_lock hold(rec.mutex);
  Times t;
  for (std::size_t i = from; i < rec.events.size(); ++i) {
    const Sent& e = rec.events[i];
    if (e.name != "waveforms") continue;
    const double ms = std::chrono::duration<double, std::milli>(e.at - t0).count();
    if (t.events++ == 0) {
      t.source_ms = ms;
      t.first_without_master = has_null(e.json, "master");
    }
    if (std::isnan(t.master_ms) && has_value(e.json, "master")) t.master_ms = ms;
    if (std::isnan(t.meters_ms) && has_value(e.json, "master_meter") && has_value(e.json, "source_meter"))
      t.meters_ms = ms;
  }
  return t;
}

double run_tool_ms(const std::string& command) {
  const auto t = Clock::now();
  if (std::system(command.c_str()) != 0) die("failed: " + command);
  return ms_since(t);
}

double libebur128_ms(const core::AudioBuffer& mix) {
  const std::size_t frames = mix.len();
  std::vector<double> interleaved(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    interleaved[2 * i] = mix.channels[0][i];
    interleaved[2 * i + 1] = mix.channels[1][i];
  }
  const auto t = Clock::now();
  ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK);
  const std::size_t hop = 4410;
  std::vector<float> loudness, peak;
  for (std::size_t at = 0; at < frames; at += hop) {
    ebur128_add_frames_double(st, interleaved.data() + 2 * at, std::min(hop, frames - at));
    double m = 0.0, p0 = 0.0, p1 = 0.0;
    ebur128_loudness_momentary(st, &m);
    ebur128_prev_true_peak(st, 0, &p0);
    ebur128_prev_true_peak(st, 1, &p1);
    loudness.push_back(static_cast<float>(m));
    peak.push_back(static_cast<float>(20.0 * std::log10(std::max(p0, p1))));
  }
  ebur128_destroy(&st);
  return ms_since(t);
}

}  // namespace

int main(int argc, char** argv) {
  core::restart_with_huge_pages(argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  test::TempDir dir;
  const auto flac = dir.path / "five minutes.flac";
  {
    const auto mix = test::music_like(rate, seconds, 0.6, 42);
    std::vector<std::vector<std::int32_t>> codes;
    for (const auto& channel : mix.channels) {
      auto& c = codes.emplace_back();
      for (double x : channel) c.push_back(static_cast<std::int32_t>(std::lround(std::clamp(x, -1.0, 1.0) * 8388607.0)));
    }
    if (!io::write::write_codes(flac, io::write::Container::Flac, codes, true, rate)) die("cannot write the FLAC");
  }
  const auto other = dir.path / "one minute.wav";
  test::write_float_wav(other, test::music_like(rate, 60, 0.1, 7));

  // The make: both tracks analysed toward the streaming profile, the
  // release level chosen by the scan.
  Model made;
  {
    Model model;
    model.profile = engine::Profile{engine::Profile::streaming};
    model.tracks.emplace_back(flac);
    model.tracks.emplace_back(other);
    auto base = model.target_base();
    if (!base) die(base.error());
    const auto t = Clock::now();
    AppState state(std::move(model));
    analyse_queue(state, *base, 2, {}, {});
    ModelGuard m = lock(state);
    auto outcome = m->compute_scan();
    if (!outcome) die("the scan had nothing to scan");
    const double chosen = outcome->scan.level;
    // These mixes land where asked, so the scan keeps the level; a release
    // whose landings spread moves it down in 0.1 dB steps. The level is
    // stored 1 dB down here, as such a scan leaves it: the made masters are
    // then at the asked level and the focus must render one at the new one.
    if (std::fabs(chosen - outcome->scan.asked) <= 0.05) outcome->scan.level = outcome->scan.asked - 1.0;
    commands::store_scan(*m, outcome, m->scan_generation);
    if (!m->release_level) die("the scan chose no level");
    std::printf("scan: chose %.2f LUFS for an asked %.2f LUFS\n", chosen, outcome->scan.asked);
    for (const TrackEntry& track : m->tracks)
      if (!track.analysis) die("a track was not analysed: " + track.error.value_or("?"));
    std::printf("make: 2 tracks in %.1f s; asked %.2f LUFS, release level %.2f LUFS, level moved: %s\n",
                ms_since(t) / 1000, m->asked_level.value_or(NAN), *m->release_level, m->level_moved ? "yes" : "no");
    made = *m;
  }

  std::vector<double> source, master, meters, held, held_events;
  std::uint64_t held_reads = 0, held_decodes = 0;
  bool held_whole = true, early_null = true;
  core::chain::Plan plan;
  std::pair<std::uint64_t, std::uint64_t> window;
  for (int round = 0; round < rounds; ++round) {
    auto rec = std::make_shared<Recorder>();
    // Each round's analyses are copies of their own, so that no re-plan kept
    // by an earlier round's focus is taken: every round's first focus is cold.
    Model fresh = made;
    for (TrackEntry& track : fresh.tracks)
      if (track.analysis) track.analysis = std::make_shared<const core::chain::preview::Analysis>(*track.analysis);
    const AppHandle app = make_handle(std::make_shared<AppState>(std::move(fresh)),
                                      [rec](std::string_view name, std::string_view json) -> core::Result<void> {
                                        const auto at = Clock::now();
                                        std::scoped_lock hold(rec->mutex);
                                        rec->events.push_back(Sent{std::string(name), at, std::string(json)});
                                        return {};
                                      });
    if (auto r = focus_track(app, 1); !r) die(r.error());
    settle(app);

    std::size_t from = rec->events.size();
    auto t0 = Clock::now();
    if (auto r = focus_track(app, 0); !r) die(r.error());
    settle(app);
    const Times cold = times_of(*rec, from, t0);
    source.push_back(cold.source_ms);
    master.push_back(cold.master_ms);
    meters.push_back(cold.meters_ms);
    early_null = early_null && cold.first_without_master;
    {
      const ModelGuard m = lock(*app.state);
      if (!m->session || !m->session->replan) die("no session or re-plan after the focus");
      plan = m->session->replan->plan;
      const Session& s = *m->session;
      window = core::chain::preview::preview_window(*s.analysis, plan, s.selection.first, s.selection.second);
    }

    if (auto r = focus_track(app, 1); !r) die(r.error());
    settle(app);
    const std::uint64_t reads = lock(*app.state)->region_reads;
    const std::uint64_t decodes = engine::DECODES.load();
    from = rec->events.size();
    t0 = Clock::now();
    if (auto r = focus_track(app, 0); !r) die(r.error());
    settle(app);
    const Times back = times_of(*rec, from, t0);
    held.push_back(back.meters_ms);
    held_events.push_back(static_cast<double>(back.events));
    held_reads += lock(*app.state)->region_reads - reads;
    held_decodes += engine::DECODES.load() - decodes;
    held_whole = held_whole && back.events == 1 && back.meters_ms == back.source_ms;
    std::printf("round %d: source lane %.1f ms, master lane %.1f ms, meters %.1f ms; held return %.1f ms in %zu event(s)\n",
                round + 1, cold.source_ms, cold.master_ms, cold.meters_ms, back.meters_ms, back.events);
  }

  // The parts of the master lane, each alone.
  const engine::Sketch sketch = [&] {
    if (!made.tracks[0].sketch) die("no sketch");
    return *made.tracks[0].sketch;
  }();
  std::vector<double> region_ms, decode_ms, export_ms, render_ms, measured_ms, lufs_ms, meter_ms, replan_ms;
  const unsigned cores = runtime::available_cores();
  for (int round = 0; round < rounds; ++round) {
    auto t = Clock::now();
    const auto replanned = core::chain::preview::replan(*made.tracks[0].analysis, plan.target);
    replan_ms.push_back(ms_since(t));
    if (!replanned) die("the re-plan failed");
    t = Clock::now();
    auto region = engine::load_region(sketch, window.first, window.second);
    region_ms.push_back(ms_since(t));
    if (!region) die(region.error());
    t = Clock::now();
    auto audio = engine::load_audio(flac);
    decode_ms.push_back(ms_since(t));
    if (!audio) die(audio.error());
    t = Clock::now();
    const core::AudioBuffer out = core::chain::preview::export_master(*audio, plan);
    export_ms.push_back(ms_since(t));
    t = Clock::now();
    const core::AudioBuffer rendered = core::chain::preview::export_master(*audio, plan, cores);
    render_ms.push_back(ms_since(t));
    if (rendered.len() != out.len()) die("the renders differ in length");
    {
      // The render as the focus makes it: each channel's lane and loudness
      // blocks measured beside it.
      std::vector<core::analysis::WaveformBuilder> lanes;
      std::vector<core::analysis::BlockEnergies> blocks;
      for (std::size_t c = 0; c < audio->channels.size(); ++c) {
        lanes.emplace_back(1, audio->sample_rate, audio->len());
        blocks.emplace_back(1, audio->sample_rate);
      }
      std::vector<core::chain::preview::MasterObserver> observers;
      for (std::size_t c = 0; c < audio->channels.size(); ++c) {
        observers.push_back([&lanes, &blocks, c](std::span<const std::vector<double>> block) {
          lanes[c].push(block.subspan(c, 1));
          for (const double x : block[c]) blocks[c].push_frame(std::span<const double>(&x, 1));
        });
      }
      t = Clock::now();
      const core::AudioBuffer measured = core::chain::preview::export_master_observed(*audio, plan, cores, observers);
      measured_ms.push_back(ms_since(t));
    }
    t = Clock::now();
    volatile double lufs = engine::master_lufs(out).value_or(NAN);
    (void)lufs;
    lufs_ms.push_back(ms_since(t));
    t = Clock::now();
    const engine::Meter m = engine::meter(*audio);
    meter_ms.push_back(ms_since(t));
    if (m.frames == 0) die("an empty meter");
  }
  const double parts = median(region_ms) + median(decode_ms) + median(export_ms) + median(lufs_ms);

  const auto wav = dir.path / "decoded.wav";
  std::vector<double> flac_ms, ebur_ms;
  const auto decoded = io::decode::read_audio_with_format(flac);
  if (!decoded) die(decoded.error());
  for (int round = 0; round < rounds; ++round) {
    flac_ms.push_back(run_tool_ms("flac -d -f -s -o '" + wav.string() + "' '" + flac.string() + "'"));
    ebur_ms.push_back(libebur128_ms(decoded->buffer));
  }

  // The same figures from the order this replaced (the whole file read
  // after the source lane, the source's meter queued before the re-plan and
  // measured beside the master's render): this benchmark's medians on this
  // machine (8 cores shared with other work, the middle two of an even
  // count averaged), with the load average of those runs.
  constexpr double before_source_ms = 75.6, before_master_ms = 2782.1, before_meters_ms = 3683.0;
  constexpr const char* before_run =
      "6 rounds (two runs of 3, between this order's runs) on 8 cores, the machine's load average 8.2 to 10.3";
  const double render = median(render_ms);
  // The whole file is read beside the region read and the re-plan: the
  // source lane waits for the read alone, the master's for the longest of
  // the three, then the render (its loudness and lanes measured beside it).
  const double floor_master =
      std::max({median(replan_ms), median(region_ms), median(decode_ms)}) + render;
  std::printf("\nmedians of %d round(s), 5-minute 44.1 kHz stereo FLAC, preview window %.1f s of %.1f s, %u cores:\n",
              rounds, static_cast<double>(window.second - window.first) / rate, seconds, cores);
  std::printf("                        %8s   %8s   goal\n", "before", "now");
  std::printf("  source lane           %8.1f   %8.1f   <= 150 ms (first event without a master: %s)\n",
              before_source_ms, median(source), early_null ? "yes" : "NO");
  std::printf("  master lane           %8.1f   %8.1f   <= %.1f ms (1.2 x one master render, %.1f ms); "
              "floor %.1f ms\n",
              before_master_ms, median(master), 1.2 * render, render, floor_master);
  std::printf("  both meters           %8.1f   %8.1f\n", before_meters_ms, median(meters));
  std::printf("  held return           %8s   %8.1f   <= 50 ms in one event (%s); reads %llu, decodes %llu (goal 0)\n",
              "", median(held), held_whole ? "one event with lanes and meters" : "NOT one event",
              static_cast<unsigned long long>(held_reads), static_cast<unsigned long long>(held_decodes));
  std::printf("  (before: %s)\n", before_run);
  std::printf("  parts alone: region read %.1f + whole decode %.1f + export_master %.1f (one thread; %.1f on %u) + "
              "master_lufs %.1f = %.1f ms\n",
              median(region_ms), median(decode_ms), median(export_ms), render, cores, median(lufs_ms), parts);
  std::printf("  one master render with its lanes and loudness measured beside it (as the focus renders) %.1f ms\n",
              median(measured_ms));
  std::printf("  one meter (engine::meter)  %8.1f ms\n", median(meter_ms));
  std::printf("  one re-plan at the release level (made by a first focus; a return takes the one kept) %.1f ms\n",
              median(replan_ms));
  std::printf("  floors of this order: source lane %.1f ms (region read), master lane %.1f ms "
              "(max(re-plan, region read, whole decode) + one master render)\n",
              median(region_ms), floor_master);
  std::printf("beside: flac -d of the file %.1f ms; libebur128 momentary + true peak of it %.1f ms\n", median(flac_ms),
              median(ebur_ms));
  return 0;
}
