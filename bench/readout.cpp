// The readout of a 30-track release, as every change and every 200 ms of a
// busy state sends it: the build from the model under its lock, and the
// writing of its JSON text after the lock is released. Without a cover and
// with a 20 MiB one. Requirements: the build under 1 ms in both; writing
// without the cover under 1 ms; with it, one append of the cover's text,
// made once per cover (BM_ReadoutCoverFirstWrite times that one encoding).
// Counters: text_MB, and the requirement in ms beside the measured time.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "tarvik/app/readout/readout_json.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace {

using namespace tarvik::app;
using tarvik::app::model::AppState;
using tarvik::app::model::FlaggedEntry;
using tarvik::app::model::Model;
using tarvik::app::model::ModelGuard;
using tarvik::app::model::Session;
using tarvik::app::model::TrackEntry;
using tarvik::app::model::TrackState;
using tarvik::app::readout::Readout;
using tarvik::app::readout::build_readout;
namespace chain = tarvik::core::chain::preview;

// A JPEG start-of-frame of 3000 × 3000 px at the front, random bytes after.
std::vector<std::uint8_t> cover_image(std::size_t size) {
  std::mt19937 random(16);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  const std::uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x0B, 0xB8, 0x0B, 0xB8, 0x03};
  std::copy(std::begin(head), std::end(head), bytes.begin());
  return bytes;
}

// A release of 30 analysed tracks, half exported, the release level chosen,
// the first track focused with its master, and one running as a new make
// goes (so that the busy sentence and a progress word are read).
std::unique_ptr<AppState> release_of_30(bool with_cover) {
  Model m;
  auto master = std::make_shared<chain::Analysis>();
  master->frames = 44100 * 240;
  for (int i = 0; i < 30; ++i) {
    TrackEntry& t = m.tracks.emplace_back("/music/Northern Lines/" + std::to_string(i + 1) + " Song number " +
                                           std::to_string(i + 1) + ".flac");
    t.analysis = master;
    t.state = TrackState::done;
    t.predicted = -14.0 + 0.01 * i;
    if (i % 2 == 0) {
      t.exported_lufs = -14.05 + 0.01 * i;
      t.export_gain_db = 3.0;
    }
    t.title = "Song number " + std::to_string(i + 1);
    t.artist = "The Band";
    t.source_peaks = std::pair{-0.05, 0.2};
    t.controls.loudness_db = i % 3 == 0 ? 0.5 : 0.0;
  }
  Model::renumber_bases(m.tracks);
  m.tracks[7].state = TrackState::analysing;
  m.tracks[7].progress = std::make_shared<chain::AnalysisProgress>();
  m.tracks[7].analysis_started = std::chrono::steady_clock::now();
  m.making = true;
  m.busy = {"making the masters", std::chrono::steady_clock::now()};
  m.make_started = std::chrono::steady_clock::now();
  m.made = 29;
  m.release_level = -14.0;
  m.asked_level = -14.0;
  m.focused = 0;
  m.session = Session{};
  m.session->analysis = master;
  m.session->replan = std::make_shared<chain::Replan>();
  m.flagged.push_back(FlaggedEntry{"/music/Northern Lines/notes.txt", "not audio", ""});
  m.metadata.album = "Northern Lines";
  m.metadata.album_artist = "The Band";
  if (with_cover) {
    m.metadata.cover = cover_image(20u << 20);
    m.metadata.cover_mime = "image/jpeg";
    m.metadata.cover_name = "front.jpg";
  }
  return std::make_unique<AppState>(std::move(m));
}

void BM_ReadoutBuild(benchmark::State& state) {
  const auto app = release_of_30(state.range(0) != 0);
  for (auto _ : state) {
    ModelGuard m = lock(*app);
    Readout r = build_readout(*m);
    m.unlock();
    benchmark::DoNotOptimize(r.tracks.data());
  }
  state.counters["required_ms"] = 1;
  state.SetLabel(state.range(0) ? "20 MiB cover" : "no cover");
}
BENCHMARK(BM_ReadoutBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_ReadoutWrite(benchmark::State& state) {
  const auto app = release_of_30(state.range(0) != 0);
  Readout r = build_readout(*lock(*app));
  readout::readout_json(r);  // the cover's text is made by the first write
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = readout::readout_json(r);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["text_MB"] = static_cast<double>(size) / 1e6;
  if (state.range(0) == 0) state.counters["required_ms"] = 1;
  state.SetLabel(state.range(0) ? "20 MiB cover: one append of its text" : "no cover");
}
BENCHMARK(BM_ReadoutWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The one encoding of a newly stored cover: the first readout written after
// the cover is set.
void BM_ReadoutCoverFirstWrite(benchmark::State& state) {
  const auto app = release_of_30(false);
  const std::vector<std::uint8_t> image = cover_image(20u << 20);
  std::size_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Readout r;
    {
      ModelGuard m = lock(*app);
      m->metadata.cover = image;
      m->metadata.cover_mime = "image/jpeg";
      r = build_readout(*m);
    }
    state.ResumeTiming();
    std::string text = readout::readout_json(r);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["text_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_ReadoutCoverFirstWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
