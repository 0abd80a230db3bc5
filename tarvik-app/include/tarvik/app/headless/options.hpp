#pragma once
// The command-line modes' usage text and the options they share.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/app/engine/names.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/core/analysis/measure.hpp"
#include "tarvik/core/error.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::app::headless {

// The usage text of both command-line modes, without a final line feed.
std::string_view usage_text();
// The same text naming the given profiles and rows (`usage_text` names the
// engine's tables).
std::string usage_for(std::span<const engine::ProfileEntry> profiles, std::span<const engine::Row> rows);

// Why the output folder given as <dir> cannot be made, before anything is
// read or created: "<dir> needs a value" when empty, "cannot write into {}:
// Not a directory" when something other than a folder stands there,
// "cannot create {}: File name too long" when a part of it is longer than a
// name may be (255 bytes). Absent when it may be tried.
std::optional<std::string> folder_refusal(const std::filesystem::path& folder);

// The options after the positional arguments, parsed.
struct Options {
  engine::Profile profile;                                  // --profile, streaming by default
  std::optional<core::analysis::Measurements> reference;   // --reference, read and measured at once
  std::filesystem::path reference_path;                     // the file --reference read
  bool reference_mode = false;                              // --reference-mode
  std::optional<double> amount;                             // --amount, percent 0 … 100
  std::optional<double> loudness;                           // --loudness, LUFS (export mode only)
  std::string loudness_text;                                // --loudness as typed, for its refusal
  double low = 0.0, mid = 0.0, high = 0.0;                  // --low, --mid, --high, dB (export mode only)
  std::vector<engine::Row> rows = engine::Row::delivery_set();  // --rows
  std::vector<io::write::Container> containers{io::write::Container::Wav, io::write::Container::Aiff,
                                               io::write::Container::Flac};  // --containers
  bool mp3 = false;     // --mp3
  bool verify = false;  // --verify (export mode only)
  std::optional<std::uint64_t> jobs;  // --jobs, tracks at a time (release mode only)
  std::vector<std::string> inputs;    // every argument after "--" (release mode only)
};

// An input the window would not take as a track though a reader knows it
// (an MP3), in the track list's words; none for any other file, whose read
// says what is wrong with it.
std::optional<std::string> input_refusal(const std::filesystem::path& path);

// A read's failure as the person is told it: content no reader knows is
// "cannot read {path}: not an audio file", the words the window gives it;
// any other sentence is kept as it is.
std::string unreadable_words(const std::string& sentence, const std::filesystem::path& path);

// Which options a mode takes.
enum class Mode { export_one, release };

// Parses `args` left to right; the first failure is the result: "{} needs a
// value", "{option}: " and the number parser's words, a number that is not
// finite, "--amount expects 0 to 100, got {}" (the text as typed), the
// profile's refusal, the reference's read error, "unknown row `{}`",
// "unknown container `{}`", "--jobs takes a number: {}", or "unknown flag {}"
// followed by a line feed and the usage text. A row or container named twice
// in one list counts once. In the release mode "--" ends the options: every
// later argument is an input.
core::Result<Options> parse_options(const std::vector<std::string>& args, Mode mode);

// The target mode the two reference options ask for; "--reference-mode needs
// --reference" without a reference.
core::Result<engine::TargetMode> headless_mode(bool has_reference, bool reference_mode);

}  // namespace tarvik::app::headless
