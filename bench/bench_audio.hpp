#pragma once
// The generated audio the benchmarks share: an album of FLAC tracks, the
// 5-minute mix written as a WAV and loaded back, and a loaded file cut to a
// held region. Each aborts when a file cannot be written or read, so that a
// benchmark never measures a broken fixture.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "signals.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::bench {

// `tracks` music-like stereo tracks of `seconds` at `rate` Hz, each louder
// than the one before, written as 24-bit FLAC "01 Track 1.flac", … into
// `folder` (created); their paths in order.
inline std::vector<std::filesystem::path> write_album(const std::filesystem::path& folder, std::size_t tracks,
                                                      double rate, double seconds) {
  std::filesystem::create_directories(folder);
  std::vector<std::filesystem::path> files;
  for (std::size_t t = 0; t < tracks; ++t) {
    const auto mix = test::music_like(rate, seconds, 0.25 + 0.08 * static_cast<double>(t), 42 + t);
    std::vector<std::vector<std::int32_t>> codes;
    for (const auto& channel : mix.channels) {
      auto& c = codes.emplace_back();
      for (double x : channel) c.push_back(static_cast<std::int32_t>(std::lround(x * 8388607.0)));
    }
    const std::filesystem::path file = folder / ("0" + std::to_string(t + 1) + " Track " + std::to_string(t + 1) + ".flac");
    if (const auto written = io::write::write_codes(file, io::write::Container::Flac, codes, true, rate); !written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      std::abort();
    }
    files.push_back(file);
  }
  return files;
}

// The 5-minute music-like stereo mix at `rate` Hz written to `path` as a
// 24-bit WAV, then loaded.
inline app::engine::Loaded write_and_load_mix(const std::filesystem::path& path, double rate) {
  const core::AudioBuffer source = test::music_like(rate, 300, 0.5, 42);
  std::vector<std::vector<std::int32_t>> codes;
  for (const auto& channel : source.channels) {
    auto& c = codes.emplace_back();
    for (double x : channel) c.push_back(static_cast<std::int32_t>(std::lround(std::clamp(x, -1.0, 0.999) * 8388608.0)));
  }
  if (!io::write::write_codes(path, io::write::Container::Wav, codes, true, rate)) std::abort();
  auto whole = app::engine::load(path);
  if (!whole) std::abort();
  return std::move(*whole);
}

// `whole` cut to its frames [from, to), held as a region that starts at
// `from`.
inline std::shared_ptr<const app::engine::Loaded> held_region(app::engine::Loaded whole, std::uint64_t from,
                                                              std::uint64_t to) {
  auto region = std::make_shared<app::engine::Loaded>(std::move(whole));
  region->region_start = from;
  for (auto& c : region->buffer.channels) c = std::vector<double>(c.begin() + from, c.begin() + to);
  return region;
}

}  // namespace tarvik::bench
