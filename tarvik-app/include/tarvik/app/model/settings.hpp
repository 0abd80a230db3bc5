#pragma once
// The settings file: how many tracks are processed at a time and the window
// theme, kept across runs in one small JSON object
// ({"jobs":3,"theme":"dark"}; "jobs" may be null).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarvik/core/error.hpp"

namespace tarvik::app::model::settings {

struct Settings {
  std::optional<std::uint64_t> jobs;  // tracks at a time; absent: the automatic count
  std::optional<std::string> theme;   // "dark", "light" or "system"; absent: "system"

  bool operator==(const Settings&) const = default;
};

// Files larger than this are not read (a settings file is a few dozen bytes).
inline constexpr std::uint64_t max_file_bytes = 1024 * 1024;

// Reads the file. Never fails: a missing file gives the defaults and no
// note; anything else that keeps it from being used gives the defaults and
// one note: "{path}: not read ({reason}); the defaults are used" (the
// system's error, the JSON parser's words, not UTF-8, not a regular file —
// refused before it is opened —, or larger than 1 MiB), "{path}: not an
// object; the defaults are used", or, for members that are not understood
// while the others are used, "{path}: theme {}, jobs {} not understood and
// not used" (each value as compact JSON).
std::pair<Settings, std::optional<std::string>> load(const std::filesystem::path& path);

// Writes the file through the sibling "{path without extension}.json.new",
// flushed to the disk before it is renamed over the path; the folder is
// flushed after. Creates missing folders. Failures: a theme's or a zero
// count's sentence (see the checks), "{folder}: {error}", "{sibling}:
// {error}", "{path}: {error}"; the old file is then untouched and no sibling
// is left behind.
core::Result<void> save(const std::filesystem::path& path, const Settings& settings);

// The ".json.new" sibling a save writes first (settings.json →
// settings.json.new, prefs → prefs.json.new).
std::filesystem::path sibling_of(const std::filesystem::path& path);

// Absent passes; 0: "zero tracks at a time would make nothing"; more than
// max(1, cores): "{n} is more than this computer's {m} cores". `cores` is 0
// when unknown.
core::Result<void> check_jobs(std::optional<std::uint64_t> jobs, unsigned cores);

// "dark", "light" and "system" pass (exactly); anything else:
// "«{}» is not a theme (dark, light or system)".
core::Result<void> check_theme(std::string_view theme);

// The stored theme when it is one of the three, else "system".
std::string theme_of(const Settings& settings);

}  // namespace tarvik::app::model::settings
