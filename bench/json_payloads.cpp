// Writing the two largest page payloads as JSON text:
//   - "waveforms" of a 10-minute stereo track: source and master peaks, 4000
//     [min, max] pairs of 32-bit floats per channel, and both meter traces
//     (6000 hops of momentary loudness and true peak each). Requirement:
//     under 2 ms.
//   - the release metadata with a 20 MiB cover written as an array of byte
//     integers (about 75 MB of text). Requirement: under 100 ms. A cover's
//     text is made at its first write and appended after; bench_readout
//     times that first write.
// Counters: the text's size in MB, and the requirement in ms beside the
// measured time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "tarvik/app/json/payloads.hpp"

namespace {

using namespace tarvik::app;

using tarvik::app::model::MetadataJson;
using tarvik::app::model::WaveformJson;
using tarvik::app::model::WaveformsJson;

WaveformJson peaks(std::mt19937& random, std::uint64_t frames) {
  std::uniform_real_distribution<float> level(0.0f, 1.0f);
  WaveformJson w;
  w.frames = frames;
  w.bins = 4000;
  w.frames_per_bin = (frames + 3999) / 4000;
  w.channels.assign(2, {});
  for (auto& channel : w.channels) {
    channel.reserve(4000);
    for (int i = 0; i < 4000; ++i) channel.emplace_back(-level(random), level(random));
  }
  return w;
}

std::shared_ptr<const engine::Meter> meter(std::mt19937& random) {
  std::uniform_real_distribution<float> lufs(-40.0f, -6.0f);
  auto m = std::make_shared<engine::Meter>();
  m->hop_s = 0.1;
  m->window_s = 0.4;
  m->frames = 6000;
  for (int i = 0; i < 6000; ++i) {
    // The first hops have no full window yet.
    m->momentary_lufs.push_back(i < 3 ? std::nullopt : std::optional<float>(lufs(random)));
    m->true_peak_dbtp.push_back(lufs(random) + 30.0f);
  }
  return m;
}

void BM_WaveformsJson(benchmark::State& state) {
  std::mt19937 random(15);
  const std::uint64_t frames = 600ull * 44100;
  WaveformsJson payload;
  payload.frames = frames;
  payload.source = peaks(random, frames);
  payload.master = peaks(random, frames);
  payload.master_target = "-14.0 LUFS · -1.0 dBTP";
  payload.master_meter = meter(random);
  payload.source_meter = meter(random);
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = json::to_json(payload);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["text_MB"] = static_cast<double>(size) / 1e6;
  state.counters["required_ms"] = 2;
}
BENCHMARK(BM_WaveformsJson)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_MetadataWithCover(benchmark::State& state) {
  std::mt19937 random(15);
  MetadataJson metadata;
  metadata.album = "Album";
  metadata.album_artist = "Artist";
  metadata.cover_name = "cover.jpg";
  metadata.cover_mime = "image/jpeg";
  std::vector<std::uint8_t> image(20u << 20);
  for (auto& b : image) b = static_cast<std::uint8_t>(random());
  metadata.cover = std::move(image);
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = json::to_json(metadata);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["text_MB"] = static_cast<double>(size) / 1e6;
  state.counters["required_ms"] = 100;
}
BENCHMARK(BM_MetadataWithCover)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
