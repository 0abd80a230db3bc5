#pragma once
// The self-test's look at the files it made and its set-up of files for its
// legs: listing a folder, reading a report back, measuring an exported file,
// leaving an unfinished release folder and clearing its exports. Each is
// refused outside the self-test (TARVIK_AUTOTEST unset) before it touches
// anything.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/core/error.hpp"

namespace tarvik::app::commands {

// The names of the folder's entries as lossy UTF-8, sorted by their bytes;
// "cannot list {}: {}" when the folder cannot be listed.
core::Result<std::vector<std::string>> autotest_list_dir(const std::string& dir);

// The whole text of a report: a path ending ".txt" (exactly), a regular
// file, UTF-8. "{} is not a report"; "cannot read {}: {}" (the system's
// words, "not a regular file" for a FIFO or device, which is never opened).
core::Result<std::string> autotest_read_text(const std::string& path);

// The length in seconds (frames ÷ rate) of an audio file, or the loader's
// sentence.
core::Result<double> autotest_audio_seconds(const std::string& path);

// The staging suffix of a release folder being written, " (writing…)".
inline constexpr std::string_view unfinished_suffix = " (writing\u2026)";

// Makes the folder `dir` (its name ends " (writing…)") and every missing
// parent, with "stale.txt" holding "left by an interrupted export" in it.
// "{} is not an unfinished release folder"; "{}: {}" (dir, the system's
// words).
core::Result<void> autotest_make_unfinished(const std::string& dir);

// Deletes the export kinds (wav, aiff, flac, mp3, txt, png, jpg; any case)
// in `dir` and in its direct subfolders, removes those subfolders that end
// empty, and answers how many files went. A symbolic link is a file judged by
// its own name, never followed. Only the self-test's own folder (the value of
// TARVIK_AUTOTEST) and folders under it are cleared, links resolved: "{} is
// outside the self-test's own folder; only the exports in that folder are
// cleared". "cannot read {}: not a directory".
core::Result<std::uint64_t> clear_exported(const std::string& dir);

}  // namespace tarvik::app::commands
