// The self-test's inputs, read back by tools that share nothing with ours:
// ffprobe for what each file is, ffmpeg's ebur128 for loudness and true peak,
// flac for the FLAC streams. Written twice, they are the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "program_run.hpp"
#include "referee.hpp"

namespace {

using namespace tarvik;
namespace fs = std::filesystem;

const fs::path tool = fs::path(TARVIK_BUILD_DIR) / "tools" / "make_selftest_inputs";

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file under `root` by its relative path, with its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = bytes_of(entry.path());
  return files;
}

std::string ffprobe_entries(const fs::path& file, const std::string& entries) {
  std::string out = test::run_tool("ffprobe -v error -select_streams 0 -show_entries " + entries +
                                   " -of csv=p=0 " + test::quoted(file.string()));
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// ffprobe's view of a file's first stream and its container, asked once a
// file: each ffprobe costs about a third of a processor second to start.
struct Probed {
  std::string codec_rate;  // codec_name,sample_rate
  std::string raw_bits;    // bits_per_raw_sample, empty when not given
  double seconds = -1.0;   // the container's duration; -1 when not given
};
Probed probe(const fs::path& file) {
  const std::string out = test::run_tool(
      "ffprobe -v error -select_streams 0 -show_entries stream=codec_name,sample_rate,bits_per_raw_sample:format=duration"
      " -of json " + test::quoted(file.string()));
  const auto json = nlohmann::json::parse(out, nullptr, false);
  Probed probed;
  if (json.is_discarded() || !json.contains("streams") || json["streams"].empty()) {
    ADD_FAILURE() << "ffprobe read no stream from " << file << ": " << out;
    return probed;
  }
  const auto& stream = json["streams"][0];
  probed.codec_rate = stream.value("codec_name", "") + "," + stream.value("sample_rate", "");
  probed.raw_bits = stream.value("bits_per_raw_sample", "");
  if (json.contains("format") && json["format"].contains("duration"))
    probed.seconds = std::stod(json["format"]["duration"].get<std::string>());
  return probed;
}

// The tool takes half a minute and CTest runs each test below as a process of its
// own: the inputs are written once, into a folder of the build, by the first
// test to take its lock, and again only when the tool was rebuilt. An empty
// path when the tool failed.
fs::path write_inputs() {
  const fs::path root = fs::path(TARVIK_BUILD_DIR) / "test-selftest-inputs";
  fs::create_directories(root);
  const int fd = ::open((root / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
    ADD_FAILURE() << "cannot lock " << (root / "lock");
    return {};
  }
  const auto built = fs::last_write_time(tool).time_since_epoch().count();
  const std::string stamp = std::to_string(built) + " " + std::to_string(fs::file_size(tool));
  fs::path in = root / "in";
  if (bytes_of(root / "stamp") != stamp || !fs::exists(in)) {
    fs::remove_all(in);
    fs::remove(root / "stamp");
    const auto run = test::run_program("", tool, {in.string()}, root);
    EXPECT_EQ(run.status, 0) << run.err;
    if (run.status == 0) {
      std::ofstream(root / "stamp") << stamp;
    } else {
      in.clear();
    }
  }
  ::close(fd);
  return in;
}

const fs::path& inputs() {
  static const fs::path in = write_inputs();
  return in;
}

TEST(SelftestInputs, TwoRunsWriteTheSameBytes) {
  ASSERT_FALSE(inputs().empty());
  test::TempDir again;
  const auto run = test::run_program("", tool, {(again.path / "in").string()}, again.path);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto a = tree(inputs()), b = tree(again.path / "in");
  EXPECT_EQ(a.size(), 50u);
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [name, bytes] : a) {
    ASSERT_TRUE(b.contains(name)) << name;
    EXPECT_TRUE(bytes == b.at(name)) << name << " differs between two runs";
  }
}

TEST(SelftestInputs, EachAudioFileIsWhatTheLegsNeed) {
  ASSERT_FALSE(inputs().empty());
  const fs::path& in = inputs();
  struct Row {
    std::string file;
    std::string codec_rate;  // ffprobe's codec_name,sample_rate (the PCM codec names the bits)
    double seconds;
    std::optional<double> lufs;   // ffmpeg's integrated loudness, ±0.15
    double peak_at_most;          // ffmpeg's true peak (dBTP) is at most this …
    double peak_above = -99.0;    // … and above this
  };
  const std::vector<Row> rows = {
      {"launch.wav", "pcm_s24le,48000", 60.0, -16.0, -1.0},
      {"short.wav", "pcm_s24le,48000", 8.0, -16.0, -1.0},
      {"reference mix bright and lean.wav", "pcm_s24le,48000", 60.0, -14.0, -1.0},
      {"reference-loud.wav", "pcm_s24le,48000", 60.0, -7.0, 0.0, -1.0},
      {"clips.wav", "pcm_s24le,48000", 60.0, std::nullopt, 99.0, 0.0},
      {"sixteen.wav", "pcm_s16le,44100", 60.0, -16.0, -1.0},
      {"folder/one.wav", "pcm_s24le,48000", 60.0, -16.0, -1.0},
      {"folder/album/track-1.wav", "pcm_s24le,48000", 60.0, -18.0, -1.0},
      {"folder/album/track-2.wav", "pcm_s24le,48000", 60.0, -14.0, -1.0},
      {"folder/album/track-3 with a title longer than the drop-down.wav", "pcm_s24le,48000", 60.0, -11.0, -1.0},
      // A quiet mix (−24 LUFS) under a 12 Hz rumble that takes its peaks up
      // and adds little loudness (−22.2 LUFS: a regression value of ffmpeg's
      // measure of what the tool writes).
      {"album-flac/flac-1.flac", "flac,48000", 60.0, -22.2, 0.0, -1.5},
      {"album-long/long-2.wav", "pcm_s24le,48000", 300.0, -18.0, -1.0},
      {"list/list-24.wav", "pcm_s24le,48000", 8.0, -19.0, -1.0},
      {"probe/real.flac", "flac,48000", 8.0, -16.0, -1.0},
  };
  for (const Row& row : rows) {
    const fs::path file = in / row.file;
    const Probed probed = probe(file);
    EXPECT_EQ(probed.codec_rate, row.codec_rate) << row.file;
    if (row.codec_rate.starts_with("flac")) {
      EXPECT_EQ(probed.raw_bits, "24") << row.file;
    }
    EXPECT_NEAR(probed.seconds, row.seconds, 0.01) << row.file;
    const auto measured = test::ffmpeg_ebur128(file);
    if (row.lufs) {
      ASSERT_TRUE(measured.integrated_lufs) << row.file;
      EXPECT_NEAR(*measured.integrated_lufs, *row.lufs, 0.15) << row.file;
    }
    ASSERT_TRUE(measured.true_peak_dbtp) << row.file;
    EXPECT_LE(*measured.true_peak_dbtp, row.peak_at_most) << row.file;
    EXPECT_GT(*measured.true_peak_dbtp, row.peak_above) << row.file;
  }
  // The MP3 the probe must turn away is a real one.
  EXPECT_EQ(ffprobe_entries(in / "probe/real.mp3", "stream=codec_name,sample_rate,bit_rate"), "mp3,48000,320000");
}

TEST(SelftestInputs, FoldersHoldWhatTheirLegsCount) {
  ASSERT_FALSE(inputs().empty());
  const auto files = tree(inputs());
  auto count = [&](const std::string& prefix, const std::string& extension) {
    std::size_t n = 0;
    for (const auto& [name, bytes] : files)
      if (name.starts_with(prefix) && name.ends_with(extension)) ++n;
    return n;
  };
  EXPECT_EQ(count("list/", ".wav"), 24u);
  EXPECT_EQ(count("folder/album/", ".wav"), 3u);
  EXPECT_EQ(count("album-flac/", ".flac"), 3u);
  EXPECT_EQ(count("album-long/", ".wav"), 3u);
  EXPECT_EQ(count("probe/", ""), 6u);
  // A folder that holds only a folder, one level down from the folder leg's.
  EXPECT_EQ(count("folder/deep/inner/", ".wav"), 1u);
  EXPECT_EQ(count("folder/deep/", ""), 1u);
  EXPECT_EQ(count("folder/", ""), 5u);

  const fs::path& in = inputs();
  test::run_tool("flac -t -s " + test::quoted((in / "album-flac/flac-1.flac").string()) + " " +
                 test::quoted((in / "album-flac/flac-2.flac").string()) + " " +
                 test::quoted((in / "album-flac/flac-3.flac").string()) + " " +
                 test::quoted((in / "probe/real.flac").string()));
  EXPECT_EQ(ffprobe_entries(in / "cover.jpg", "stream=codec_name,width,height"), "mjpeg,1000,1000");
  EXPECT_EQ(ffprobe_entries(in / "cover-wide.png", "stream=codec_name,width,height"), "png,4000,3000");
}

TEST(SelftestInputs, TheProbesBadFilesAreBadTheWayTheirNamesSay) {
  ASSERT_FALSE(inputs().empty());
  const fs::path& in = inputs();
  test::TempDir scratch;
  EXPECT_EQ(fs::file_size(in / "probe/empty.wav"), 0u);
  EXPECT_EQ(bytes_of(in / "probe/text.wav").find('\0'), std::string::npos);
  EXPECT_FALSE(bytes_of(in / "probe/not-audio.wav").starts_with("RIFF"));
  // Cut short: the data chunk promises 60 s (8 s for the probe's) at 48 kHz,
  // 24-bit stereo, and the file holds two fifths of it; our reader says so.
  for (const auto& [name, seconds] : std::vector<std::pair<std::string, double>>{{"broken.wav", 60.0},
                                                                                 {"probe/broken.wav", 8.0}}) {
    const std::string bytes = bytes_of(in / name);
    const auto data = bytes.find("data");
    ASSERT_NE(data, std::string::npos) << name;
    std::uint32_t promised = 0;
    for (int i = 3; i >= 0; --i) promised = promised << 8 | static_cast<unsigned char>(bytes[data + 4 + i]);
    EXPECT_EQ(promised, static_cast<std::uint32_t>(seconds * 48000 * 6)) << name;
    EXPECT_EQ(bytes.size() - data - 8, promised * 2 / 5 / 6 * 6) << name;
    const auto run = test::run_program("", test::app_program,
                                       {"--headless", "export", (in / name).string(), (scratch.path / "out").string()},
                                       scratch.path);
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.last_err(), "cannot decode " + (in / name).string() +
                                  ": the file is damaged or cut short (an unexpected end of its audio data)")
        << name;
  }
}

}  // namespace
