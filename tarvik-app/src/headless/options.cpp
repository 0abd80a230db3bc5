#include "tarvik/app/headless/options.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <variant>

#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/probe.hpp"
#include "tarvik/app/engine/export_request.hpp"
#include "tarvik/app/engine/read_failure.hpp"
#include "tarvik/core/parse.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::headless {
namespace {

using core::text::format;

}  // namespace

// The profiles' names and the rows' labels come from their tables.
std::string usage_for(std::span<const engine::ProfileEntry> profiles, std::span<const engine::Row> rows) {
  return format(
      "tarvik-app --headless export <input> <dir> [--profile <{}>]\n"
      "          [--reference <file> [--reference-mode]] [--amount <0-100>]\n"
      "          [--loudness <LUFS>] [--low <dB>] [--mid <dB>] [--high <dB>]\n"
      "          [--rows {}] [--containers wav,aiff,flac] [--mp3] [--verify]\n"
      "\n"
      "Masters one file the way the window does: load, analyse, (replan, refine),\n"
      "export, with its progress lines on standard output. --verify also checks that\n"
      "the preview of the default selection equals the export, and prints the check.\n"
      "\n"
      "tarvik-app --headless release <dir> [--profile <p>] [--reference <file> [--reference-mode]]\n"
      "          [--amount <0-100>] [--rows ...] [--containers ...]\n"
      "          [--mp3] -- <input> [<input> ...]\n"
      "\n"
      "Masters a release the way the window does: add, analyse, scan, export. It prints\n"
      "the scan's sentence and each track's landing. A release of one track writes no\n"
      "metadata at all; in a release of more than one each track carries its track\n"
      "number, the only thing that differs.\n"
      "\n"
      "--reference alone gives the profile + reference target; with --reference-mode\n"
      "it is the reference mode. --amount is the detailed match's amount, in percent\n"
      "of the limited curve toward the reference's spectrum (the window's fifth\n"
      "control); it needs --reference.",
      engine::profile_names(profiles, "|"), engine::row_labels(rows));
}

namespace {

std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto comma = text.find(',');
    pieces.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return pieces;
    text.remove_prefix(comma + 1);
  }
}

// A typed number: the parser's words, then a value that is not finite.
core::Result<double> number(std::string_view option, std::string_view text) {
  const auto value = core::parse_float(text);
  // The parser's sentence names no option: with several numbers on the line
  // the person could not tell which one it means.
  if (!value) return core::fail(format("{}: {}", option, value.error()));
  // Infinite or NaN offsets would reach the planner and silently make a
  // silent or broken master.
  if (!std::isfinite(*value)) return core::fail(format("{} expects a finite number, got {}", option, text));
  return value;
}

// "--jobs": an optional "+" then decimal digits only, within 64 bits.
std::optional<std::uint64_t> whole_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// A read's failure as the person is told it: content no reader knows is
// "not an audio file", the words the window gives it, rather than the
// reader's own "core (probe): no suitable format reader found"; every other
// reason is precise already and kept.
std::string unreadable_words(const std::string& sentence, const std::filesystem::path& path) {
  if (sentence.find("no suitable format reader") == std::string::npos) return sentence;
  return format("cannot read {}: {}", core::display_path(path), engine::read_failure_words(sentence, path));
}

std::optional<std::string> input_refusal(const std::filesystem::path& path) {
  const auto probed = engine::probe(path);
  if (const auto* flag = std::get_if<engine::Flag>(&probed); flag && flag->words == engine::mp3_words)
    return flag->words;
  return std::nullopt;
}

std::string_view usage_text() {
  static const std::string usage = usage_for(engine::profile_table(), engine::row_table());
  return usage;
}

std::optional<std::string> folder_refusal(const std::filesystem::path& folder) {
  if (folder.empty()) return std::string("<dir> needs a value");
  // A file there would be taken for an unfinished release or met only when
  // the first master is written. A link to a folder is a folder.
  std::error_code error;
  const auto kind = std::filesystem::status(folder, error).type();
  if (kind != std::filesystem::file_type::not_found && kind != std::filesystem::file_type::none &&
      kind != std::filesystem::file_type::directory)
    return format("cannot write into {}: {}", core::display_path(folder), std::strerror(ENOTDIR));
  // Checked here because creating the folders part by part would leave the
  // parts before the long one behind.
  constexpr std::size_t longest_name = 255;
  for (const auto& part : folder) {
    if (part.native().size() > longest_name)
      return format("cannot create {}: {}", core::display_path(folder), std::strerror(ENAMETOOLONG));
  }
  return std::nullopt;
}

core::Result<Options> parse_options(const std::vector<std::string>& args, Mode mode) {
  Options options;
  const bool export_mode = mode == Mode::export_one;
  for (std::size_t i = 0; i < args.size();) {
    const std::string& option = args[i];
    const auto value = [&]() -> core::Result<std::string_view> {
      if (i + 1 >= args.size()) return core::fail(format("{} needs a value", option));
      return std::string_view(args[i + 1]);
    };
    const auto takes_number = [&](auto&& store) -> core::Result<void> {
      const auto text = value();
      if (!text) return core::fail(text.error());
      const auto parsed = number(option, *text);
      if (!parsed) return core::fail(parsed.error());
      store(*parsed);
      i += 2;
      return {};
    };
    core::Result<void> step;
    if (option == "--profile") {
      const auto text = value();
      if (!text) return core::fail(text.error());
      const auto profile = engine::Profile::parse(*text);
      if (!profile) return core::fail(profile.error());
      options.profile = *profile;
      i += 2;
    } else if (option == "--reference") {
      const auto text = value();
      if (!text) return core::fail(text.error());
      auto measured = engine::load_reference(std::string(*text));
      if (!measured) return core::fail(unreadable_words(measured.error(), std::string(*text)));
      options.reference = std::move(*measured);
      options.reference_path = std::string(*text);
      i += 2;
    } else if (option == "--reference-mode") {
      options.reference_mode = true;
      i += 1;
    } else if (option == "--amount") {
      double amount = 0.0;
      step = takes_number([&](double v) { amount = v; });
      if (!step) return core::fail(step.error());
      // The text as typed: a huge value written out would run to 300 digits.
      if (!(amount >= 0.0 && amount <= 100.0))
        return core::fail(format("--amount expects 0 to 100, got {}", args[i - 1]));
      options.amount = amount;
    } else if (export_mode && option == "--loudness") {
      options.loudness_text = i + 1 < args.size() ? args[i + 1] : std::string();
      step = takes_number([&](double v) { options.loudness = v; });
    } else if (export_mode && option == "--low") {
      step = takes_number([&](double v) { options.low = v; });
    } else if (export_mode && option == "--mid") {
      step = takes_number([&](double v) { options.mid = v; });
    } else if (export_mode && option == "--high") {
      step = takes_number([&](double v) { options.high = v; });
    } else if (option == "--rows") {
      const auto text = value();
      if (!text) return core::fail(text.error());
      options.rows.clear();
      for (const auto piece : split_commas(*text)) {
        const auto row = engine::parse_row(piece);
        if (!row) return core::fail(row.error());
        // A row named twice is one row: its files are written once.
        if (std::find(options.rows.begin(), options.rows.end(), *row) == options.rows.end())
          options.rows.push_back(*row);
      }
      i += 2;
    } else if (option == "--containers") {
      const auto text = value();
      if (!text) return core::fail(text.error());
      options.containers.clear();
      for (const auto piece : split_commas(*text)) {
        const auto container = engine::parse_container(piece);
        if (!container) return core::fail(container.error());
        if (std::find(options.containers.begin(), options.containers.end(), *container) == options.containers.end())
          options.containers.push_back(*container);
      }
      i += 2;
    } else if (option == "--mp3") {
      options.mp3 = true;
      i += 1;
    } else if (export_mode && option == "--verify") {
      options.verify = true;
      i += 1;
    } else if (!export_mode && option == "--jobs") {
      const auto text = value();
      if (!text) return core::fail(text.error());
      const auto jobs = whole_number(*text);
      if (!jobs) return core::fail(format("--jobs takes a number: {}", *text));
      options.jobs = *jobs;
      i += 2;
    } else if (!export_mode && option == "--") {
      options.inputs.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else {
      return core::fail(format("unknown flag {}\n{}", option, usage_text()));
    }
    if (!step) return core::fail(step.error());
  }
  return options;
}

core::Result<engine::TargetMode> headless_mode(bool has_reference, bool reference_mode) {
  if (has_reference) return engine::TargetMode{reference_mode ? engine::TargetMode::reference
                                                              : engine::TargetMode::profile_reference};
  if (reference_mode) return core::fail(std::string("--reference-mode needs --reference"));
  return engine::TargetMode{engine::TargetMode::profile};
}

}  // namespace tarvik::app::headless
