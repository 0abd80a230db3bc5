/*
 * Gets reference loudness, peaks and samples from libebur128 in process and from ffmpeg and
 * ffprobe run through the shell. Most tool calls go through run_tool, whose combined text is then
 * searched for labels and turned into numbers; the decoder reads raw samples from its own pipe
 * instead. A figure that cannot be parsed comes back absent, while a tool that fails also fails
 * the current test. Temporary folders for the files involved are owned by TempDir objects.
 */
#include "referee.hpp"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvik::test {

RefereeLoudness ebur128_measure(const core::AudioBuffer& buffer) {
  const auto channels = static_cast<unsigned>(buffer.channels.size());
  ebur128_state* st = ebur128_init(channels, static_cast<unsigned long>(buffer.sample_rate),
                                   EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  const std::size_t frames = buffer.len();
  // The library takes interleaved frames, so stereo sample i of channel 1 lands at 2i + 1. Each
  // channel must hold at least len() samples.
  std::vector<double> interleaved(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    for (unsigned c = 0; c < channels; ++c) interleaved[i * channels + c] = buffer.channels[c][i];
  }
  ebur128_add_frames_double(st, interleaved.data(), frames);
  RefereeLoudness out{};
  double lufs = 0.0;
  // When nothing passes the gate, as with silence, the library succeeds with minus infinity; the
  // loudness is then left absent.
  if (ebur128_loudness_global(st, &lufs) == EBUR128_SUCCESS && std::isfinite(lufs)) out.integrated_lufs = lufs;
  double peak = 0.0;
  for (unsigned c = 0; c < channels; ++c) {
    double p = 0.0;
    ebur128_true_peak(st, c, &p);
    peak = std::fmax(peak, p);
  }
  // A linear peak of 0.5 gives -6.02 dBTP; zero has no finite logarithm and reads -200.
  out.true_peak_dbtp = peak > 0.0 ? 20.0 * std::log10(peak) : -200.0;
  ebur128_destroy(&st);
  return out;
}

namespace {
// Reads the number after the first label that follows the last heading. Starting at the heading
// matters because ffmpeg's progress lines carry labels such as "I:" too. stod skips the spaces and
// stops at the unit, so "I:  -14.0 LUFS" gives -14; "-inf" parses as minus infinity rather than
// absent.
std::optional<double> value_after(const std::string& text, const std::string& heading, const std::string& label) {
  const auto h = text.rfind(heading);
  if (h == std::string::npos) return std::nullopt;
  const auto l = text.find(label, h);
  if (l == std::string::npos) return std::nullopt;
  try {
    return std::stod(text.substr(l + label.size()));
  } catch (...) {
    return std::nullopt;
  }
}
}  // namespace

FfmpegLoudness ffmpeg_ebur128(const std::filesystem::path& file) {
  const std::string out =
      run_tool("ffmpeg -nostats -hide_banner -i '" + file.string() + "' -af ebur128=peak=true -f null -");
  return {value_after(out, "Integrated loudness:", "I:"), value_after(out, "True peak:", "Peak:"),
          value_after(out, "Loudness range:", "LRA:")};
}

std::optional<double> ffmpeg_true_peak_dbtp(const std::filesystem::path& file) {
  const std::string out = run_tool("ffmpeg -nostats -hide_banner -i '" + file.string() +
                                   "' -af ebur128=peak=true:metadata=1,ametadata=mode=print -f null -");
  const std::string key = "lavfi.r128.true_peaks_ch";
  std::optional<double> largest;
  // Each match is one channel's figure in one frame's metadata, so the largest is taken over all
  // channels and frames.
  for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + key.size())) {
    const auto eq = out.find('=', at);
    if (eq == std::string::npos) break;
    try {
      // The key is followed by the channel number and "=", and stod stops at the line's end.
      // Cutting 32 characters avoids copying the rest of a long output for each figure.
      const double linear = std::stod(out.substr(eq + 1, 32));
      largest = std::fmax(largest.value_or(0.0), linear);
    } catch (const std::exception&) {
    }
  }
  // A peak of zero also counts as absent, since it has no level in dB; 0.891 gives about -1.00
  // dBTP.
  if (!largest || !(*largest > 0.0)) return std::nullopt;
  return 20.0 * std::log10(*largest);
}

core::AudioBuffer ffmpeg_decode(const std::filesystem::path& file, std::string* stream) {
  // Each ffprobe costs about half a processor second to start: the word
  // lengths a caller may check are asked beside the shape.
  const std::string shape = run_tool("ffprobe -v error -select_streams a:0 -show_entries "
                                     "stream=channels,sample_rate,bits_per_sample,bits_per_raw_sample "
                                     "-of default=nw=1 '" + file.string() + "'");
  if (stream != nullptr) *stream = shape;
  const auto channels = value_after(shape, "channels=", "channels=");
  const auto rate = value_after(shape, "sample_rate=", "sample_rate=");
  // Written as a negation so that a NaN is turned away along with a count below one.
  if (!channels || !rate || !(*channels >= 1.0)) {
    ADD_FAILURE() << "ffprobe cannot read " << file << ":\n" << shape;
    return {};
  }
  const auto count = static_cast<std::size_t>(*channels);
  core::AudioBuffer out{std::vector<std::vector<double>>(count), *rate};
  FILE* pipe = popen(("ffmpeg -v error -i '" + file.string() + "' -f f64le -c:a pcm_f64le - 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run ffmpeg on " << file;
    return {};
  }
  std::vector<double> frame(count);
  // The stream is headerless little-endian doubles, read straight into memory, so the host must be
  // little-endian as well. One whole frame is read at a time, and a partial frame at the end is
  // dropped.
  while (fread(frame.data(), sizeof(double), count, pipe) == count) {
    for (std::size_t c = 0; c < count; ++c) out.channels[c].push_back(frame[c]);
  }
  // The exit status is known only here, so samples already read are discarded when the decode
  // failed midway.
  if (pclose(pipe) != 0) {
    ADD_FAILURE() << "ffmpeg cannot decode " << file;
    return {};
  }
  return out;
}

void write_float_wav(const std::filesystem::path& path, const core::AudioBuffer& buffer) {
  const auto channels = static_cast<std::uint16_t>(buffer.channels.size());
  const auto frames = static_cast<std::uint32_t>(buffer.len());
  // Four bytes a sample: 100 stereo frames make 800. The header's size fields are 32 bits wide, so
  // the data must stay below 4 GiB.
  const std::uint32_t data_bytes = frames * channels * 4;
  std::ofstream out(path, std::ios::binary);
  // Numbers are written in the host's byte order, which has to be little-endian for a RIFF file.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for the
  // data chunk's header, then the samples.
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);
  u16(channels);
  u32(static_cast<std::uint32_t>(buffer.sample_rate));
  // Bytes a second, then bytes a frame: 48000 Hz stereo gives 384000 and 8.
  u32(static_cast<std::uint32_t>(buffer.sample_rate) * channels * 4);
  u16(static_cast<std::uint16_t>(channels * 4));
  u16(32);
  out.write("data", 4);
  u32(data_bytes);
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      const float f = static_cast<float>(buffer.channels[c][i]);
      out.write(reinterpret_cast<const char*>(&f), 4);
    }
  }
}

std::string run_tool(const std::string& command) {
  std::string output;
  // Tools such as ffmpeg print their reports on standard error, so it is merged into the pipe for
  // the callers to search.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) output.append(buf.data(), n);
  const int status = pclose(pipe);
  // The output is still returned after a failure, so callers parse whatever was printed.
  if (status != 0) ADD_FAILURE() << command << " exited with " << status << ":\n" << output;
  return output;
}

bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

TempDir::TempDir() {
  std::random_device rd;
  // Two random draws keep test processes running side by side from sharing a folder;
  // create_directories would accept an existing one without complaint.
  path = std::filesystem::temp_directory_path() / ("tarvik-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path, ec);
}

std::filesystem::path lasting_temp_dir() {
  // Destroyed with the program's other statics; the fixtures that use these
  // folders are never destroyed, so none is still reading one then.
  static std::mutex mutex;
  // A list, because TempDir can be neither copied nor moved and a vector would have to move its
  // elements to grow.
  static std::list<TempDir> dirs;
  const std::lock_guard lock(mutex);
  return dirs.emplace_back().path;
}

}  // namespace tarvik::test
