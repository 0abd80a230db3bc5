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
#include "tarvik/app/headless/say.hpp"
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
    // Each path's landing line: the master's loudness, whichever render
    // measured it (the path from floats leaves the render at the searched
    // gain to the export).
    std::vector<std::string> landed;
    set_say_watch_for_tests([&landed](const std::string& line) {
      if (line.starts_with("  target ")) landed.push_back(line);
    });
    ASSERT_TRUE(headless({"export", input.string(), lean.string(), "--containers", "wav"})) << s.name;
    {
      const test::ScopedEnv any_length("TARVIK_FLOATS_FROM_BYTES", "0");
      ASSERT_TRUE(headless({"export", input.string(), floats.string(), "--containers", "wav"})) << s.name;
    }
    ASSERT_TRUE(headless({"export", input.string(), full.string(), "--containers", "wav", "--verify"})) << s.name;
    set_say_watch_for_tests({});
    ASSERT_EQ(landed.size(), 3u) << s.name;
    EXPECT_EQ(landed[1], landed[0]) << s.name;
    EXPECT_EQ(landed[2], landed[0]) << s.name;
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


// The path from floats with an MP3 and the check of the preview: the MP3's
// passes read the master as it is rendered (the first beside the rows, each
// later encode from a render of its own), the check renders it once more.
// The MP3, every other file and the lines that report the MP3 and the check
// are those of the whole path.
TEST(HeadlessExportPaths, FloatsPathWritesTheSameMp3AndCheck) {
  struct Source {
    const char* name;
    double rate;
    double seconds;
    std::size_t channels;
    int bits;
    const char* profile;
    double top;         // amplitude of a 21 kHz tone mixed in (near the conversion's edge), 0 for none
    bool trims;         // the decoded MP3 is over the ceiling: encoded again, trimmed
  };
  const Source sources[] = {
      {"16-bit 44.1 kHz, streaming", 44100.0, 1.5, 2, 16, "streaming", 0.0, false},
      {"24-bit 48 kHz, club", 48000.0, 1.5, 2, 24, "club", 0.0, false},
      {"24-bit 96 kHz, vinyl", 96000.0, 1.2, 2, 24, "vinyl", 0.0, false},
      {"mono 16-bit 48 kHz, streaming", 48000.0, 1.5, 1, 16, "streaming", 0.0, false},
      {"a length between blocks, club", 44100.0, 1.3 + 17.0 / 44100.0, 2, 24, "club", 0.0, true},
      {"24-bit 48 kHz, loud top octave, club", 48000.0, 1.5, 2, 24, "club", 0.3, false},
  };
  test::TempDir dir;
  bool trimmed_somewhere = false;
  for (const Source& s : sources) {
    core::AudioBuffer mix = test::music_like(s.rate, s.seconds, 0.4, 11, s.channels);
    if (s.top > 0.0) {
      const std::vector<double> top = test::sine(21000.0, s.top, 0.0, s.rate, mix.len());
      for (auto& channel : mix.channels)
        for (std::size_t i = 0; i < channel.size(); ++i)
          channel[i] = std::fmax(-1.0, std::fmin(1.0, 0.7 * channel[i] + top[i]));
    }
    const fs::path input = dir.path / "in.wav";
    ASSERT_TRUE(io::write::write_codes(input, Container::Wav, codes_of(mix, s.bits), s.bits == 24, s.rate)) << s.name;
    const auto run = [&](const fs::path& out, const char* floats_from) {
      const test::ScopedEnv path("TARVIK_FLOATS_FROM_BYTES", floats_from);
      std::vector<std::string> lines;
      set_say_watch_for_tests([&lines](const std::string& line) {
        if (line.starts_with("  mp3:") || line.starts_with("  verify:")) lines.push_back(line);
      });
      const auto done = headless({"export", input.string(), out.string(), "--containers", "wav", "--profile",
                                  s.profile, "--mp3", "--verify"});
      set_say_watch_for_tests({});
      EXPECT_TRUE(done) << s.name << ": " << (done ? "" : done.error());
      return lines;
    };
    const fs::path floats = dir.path / "floats", whole = dir.path / "whole";
    const std::vector<std::string> from_floats = run(floats, "0");
    const std::vector<std::string> from_whole = run(whole, "1000000000000000");
    ASSERT_EQ(from_whole.size(), 2u) << s.name;
    EXPECT_EQ(from_floats, from_whole) << s.name;
    EXPECT_NE(from_whole[0].find("bit-identical to the export"), std::string::npos) << s.name << ": " << from_whole[0];
    if (s.trims) {
      EXPECT_EQ(from_whole[1].find("mp3: 1 encode(s)"), std::string::npos) << s.name << ": " << from_whole[1];
      trimmed_somewhere = true;
    }
    std::vector<fs::path> written;
    for (const auto& entry : fs::directory_iterator(whole)) written.push_back(entry.path().filename());
    EXPECT_EQ(written.size(), s.rate == 44100.0 ? 3u : 4u) << s.name;  // the rows and the MP3
    for (const fs::path& name : written) {
      ASSERT_TRUE(fs::exists(floats / name)) << s.name << ": " << name;
      EXPECT_TRUE(chars_of(floats / name) == chars_of(whole / name)) << s.name << ": " << name << " differs";
    }
    fs::remove_all(floats);
    fs::remove_all(whole);
  }
  EXPECT_TRUE(trimmed_somewhere);
}

}  // namespace
}  // namespace tarvik::app::headless
