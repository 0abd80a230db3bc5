// The command-line export's lean path (the analysis given the source and
// making no prediction cache, the rows held to what the analysis held), its
// path from floats (a long source floats hold exactly: analysed by pieces,
// the master rendered again block by block; here taken at any length) and
// its full path (taken with --verify: the source kept, the cache made)
// write the same files, byte for byte, from every kind of source.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "referee.hpp"
#include "scoped_env.hpp"
#include "signals.hpp"
#include "tarvik/app/headless/export_mode.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::app::headless {
namespace {

namespace fs = std::filesystem;
using io::write::Container;

std::vector<char> chars_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The mix as integer codes of `bits` (16 or 24), rounded and held in range.
std::vector<std::vector<std::int32_t>> codes_of(const core::AudioBuffer& mix, int bits) {
  const double scale = bits == 24 ? 8388608.0 : 32768.0;
  std::vector<std::vector<std::int32_t>> codes;
  for (const auto& channel : mix.channels) {
    auto& out = codes.emplace_back();
    for (const double x : channel) out.push_back(static_cast<std::int32_t>(std::fmin(std::round(x * scale), scale - 1)));
  }
  return codes;
}

TEST(HeadlessExportPaths, LeanAndFullPathsWriteTheSameFiles) {
  struct Source {
    const char* name;
    const char* file;
    double rate;
    double seconds;
    std::size_t channels;
    int bits;  // 0: 32-bit float
    Container container;
  };
  // 1.3 s plus 17 frames: the last of the one-second blocks is partial.
  const Source sources[] = {
      {"16-bit WAV", "a.wav", 44100.0, 1.0, 2, 16, Container::Wav},
      {"24-bit WAV", "b.wav", 48000.0, 1.0, 2, 24, Container::Wav},
      {"32-bit float WAV", "c.wav", 44100.0, 1.0, 2, 0, Container::Wav},
      {"24-bit FLAC", "d.flac", 44100.0, 1.0, 2, 24, Container::Flac},
      {"24-bit AIFF", "e.aiff", 48000.0, 1.0, 2, 24, Container::Aiff},
      {"mono 16-bit WAV", "f.wav", 44100.0, 1.0, 1, 16, Container::Wav},
      {"96 kHz 24-bit WAV", "g.wav", 96000.0, 1.0, 2, 24, Container::Wav},
      {"a length between blocks", "h.wav", 44100.0, 1.3 + 17.0 / 44100.0, 2, 24, Container::Wav},
  };
  test::TempDir dir;
  for (const Source& s : sources) {
    const core::AudioBuffer mix = test::music_like(s.rate, s.seconds, 0.4, 7, s.channels);
    const fs::path input = dir.path / s.file;
    if (s.bits == 0) {
      test::write_float_wav(input, mix);
    } else {
      ASSERT_TRUE(io::write::write_codes(input, s.container, codes_of(mix, s.bits), s.bits == 24, s.rate)) << s.name;
    }
    const fs::path lean = dir.path / "lean", floats = dir.path / "floats", full = dir.path / "full";
    ASSERT_TRUE(headless({"export", input.string(), lean.string(), "--containers", "wav"})) << s.name;
    {
      const test::ScopedEnv any_length("TARVIK_FLOATS_FROM_BYTES", "0");
      ASSERT_TRUE(headless({"export", input.string(), floats.string(), "--containers", "wav"})) << s.name;
    }
    ASSERT_TRUE(headless({"export", input.string(), full.string(), "--containers", "wav", "--verify"})) << s.name;
    std::vector<fs::path> written;
    for (const auto& entry : fs::directory_iterator(full)) written.push_back(entry.path().filename());
    // Every default row the source's rate allows.
    EXPECT_EQ(written.size(), s.rate == 44100.0 ? 2u : 3u) << s.name;
    for (const fs::path& name : written) {
      ASSERT_TRUE(fs::exists(lean / name)) << s.name << ": " << name;
      EXPECT_TRUE(chars_of(lean / name) == chars_of(full / name)) << s.name << ": " << name << " differs";
      ASSERT_TRUE(fs::exists(floats / name)) << s.name << ": " << name;
      EXPECT_TRUE(chars_of(floats / name) == chars_of(full / name))
          << s.name << ": " << name << " differs from floats";
    }
    fs::remove_all(lean);
    fs::remove_all(floats);
    fs::remove_all(full);
  }
}

}  // namespace
}  // namespace tarvik::app::headless
