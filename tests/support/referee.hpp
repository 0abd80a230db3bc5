#pragma once
// Independent meters the tests compare ours against: libebur128 in process,
// and command-line tools (ffmpeg, sox) on written files.
#include <filesystem>
#include <optional>
#include <string>

#include "tarvik/core/buffer.hpp"

namespace tarvik::test {

struct RefereeLoudness {
  std::optional<double> integrated_lufs;
  double true_peak_dbtp;
};

// libebur128 (EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK) on the buffer.
RefereeLoudness ebur128_measure(const core::AudioBuffer& buffer);

// ffmpeg's ebur128 filter (peak=true) on a file: its summary's integrated
// loudness and true peak, each printed with one decimal.
struct FfmpegLoudness {
  std::optional<double> integrated_lufs;
  std::optional<double> true_peak_dbtp;
  std::optional<double> loudness_range_lu;
};
FfmpegLoudness ffmpeg_ebur128(const std::filesystem::path& file);

// ffmpeg's ebur128 true peak of a file as the largest linear per-channel
// figure its frame metadata carries (three decimals, so within ±0.0005 of
// the meter's value, about ±0.005 dB near full scale), in dBTP; absent when
// ffmpeg printed none.
std::optional<double> ffmpeg_true_peak_dbtp(const std::filesystem::path& file);

// ffmpeg's own decoder on a file (WAV, AIFF, FLAC, MP3): every channel at
// the file's rate as 64-bit floats; an empty buffer (and a test failure) when
// it cannot be decoded. With ebur128_measure it gives a decoder and a meter
// that share nothing with ours. When `stream` is given it receives
// ffprobe's lines on the stream decoded ("channels=", "sample_rate=",
// "bits_per_sample=", "bits_per_raw_sample="), asked in the same call.
core::AudioBuffer ffmpeg_decode(const std::filesystem::path& file, std::string* stream = nullptr);

// Writes a 32-bit float WAV (WAVE_FORMAT_IEEE_FLOAT) for command-line tools.
void write_float_wav(const std::filesystem::path& path, const core::AudioBuffer& buffer);

// Runs a shell command; returns its standard output and error together and
// fails the current test when it exits non-zero.
std::string run_tool(const std::string& command);

// True when a program is on PATH.
bool have_tool(const std::string& name);

// A fresh temporary folder, removed with everything in it at destruction.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// A fresh temporary folder, removed when the program exits: for what a test
// program builds once and never destroys (a fixture shared by its tests).
std::filesystem::path lasting_temp_dir();

}  // namespace tarvik::test
