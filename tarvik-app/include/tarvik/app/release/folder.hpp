#pragma once
// The release folder: which files an export of every track would write and
// which deliveries it would skip, the staging and final folder names, and
// the last step that gives a finished release its name. Also the two small
// naming services the track list uses: short unique names for paths and the
// line for a file that was not added.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/app/engine/names.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::app::release {

// The rate planning assumes for a track not read yet, Hz: the highest of the
// delivery rows' and the MP3's, so that such a track plans every file and
// skips none.
double unread_source_rate();

// What planning needs of one track, one per track in list order.
struct TrackFiles {
  std::string name;                             // the track's export base name
  double source_rate = unread_source_rate();    // Hz; until the track has been read, unread_source_rate()
};

// Every file the export of these tracks would write (no cover, no report):
// distinct, in the order they first occur.
std::vector<std::string> release_planned_names(std::span<const TrackFiles> tracks, std::span<const engine::Row> rows,
                                               std::span<const io::write::Container> containers, bool mp3);

// Every delivery the export would skip, in words: the engine's lines as they
// are for one track, "{name} — {line}" for any other number; distinct, in the
// order they first occur.
std::vector<std::string> release_planned_skips(std::span<const TrackFiles> tracks, std::span<const engine::Row> rows,
                                               bool mp3);

// "{name} (writing…)" inside `chosen`: where a release of two or more tracks
// is written until it is complete.
std::filesystem::path staging_folder(const std::filesystem::path& chosen, std::string_view name);
// `name` inside `chosen`: where the complete release ends up.
std::filesystem::path final_folder(const std::filesystem::path& chosen, std::string_view name);

// Why a release could not be given its final name, and what stands.
struct FinishFailure {
  // "the release could not be given its name: {staging} → {final}: {reason}"
  std::string sentence;
  // The final folder holds exactly what it held before and the whole new
  // release is still in the staging folder; false only when putting things
  // back failed too, and then the final folder holds part of each and the
  // staging folder the rest, with the files they replaced.
  bool final_as_before = true;
  bool operator==(const FinishFailure&) const = default;
};

// Gives the staging folder the final name: a plain rename when nothing is at
// the final path. Otherwise all or nothing: every name is checked before the
// first move (a folder, a link or anything else that is not a regular file
// where a file of the release goes refuses: "{name} is in the way: it is a
// folder, not a file" / "… it is not a regular file"), the files about to be
// replaced are moved aside into the staging folder, then every new file is
// moved in; a failed move puts back everything moved. A symbolic link at the
// final path is never followed: it ends it at once, the reason ELOOP's
// words. A run killed during the moves is put right by
// `recover_release_folder`.
std::optional<FinishFailure> finish_release_folder(const std::filesystem::path& staging,
                                                   const std::filesystem::path& final);

// Puts right a `finish_release_folder` that was cut off (the program killed
// during its moves), before the staging folder is cleared: cut off while the
// old files were moved aside, they are put back (the old release stands);
// cut off once they all were, the rest of the new files are moved in (the
// new release stands). Nothing cut off: nothing to do. The failure is the
// system's reason.
std::optional<std::string> recover_release_folder(const std::filesystem::path& staging,
                                                  const std::filesystem::path& final);

// For tests: called before each move `finish_release_folder` makes (0, 1,
// … in order); an errno it returns fails that move as the system would,
// and what it throws leaves the moves where they are, as a kill would.
// Empty: none.
void set_finish_move_for_tests(std::function<std::optional<int>(std::size_t move)> seam);

// Removes a staging folder an interrupted export left, with everything in
// it. Symbolic links, inside it or the staging path itself, are removed as
// links and never followed, so nothing outside the folder is touched.
// Nothing there: done. The failure is the system's reason.
std::optional<std::string> clear_staging_folder(const std::filesystem::path& staging);

// Short names that tell paths apart: for each path the shortest tail of its
// components, joined with "/", that no other path shares at that length;
// the whole component list when even that collides. Invalid UTF-8 is
// replaced by U+FFFD. A path without any normal component is named by its
// display form.
std::vector<std::string> display_names(std::span<const std::filesystem::path> paths);

// "{file name} was not added — {reason}"; the whole path as displayed when
// it has no file name.
std::string refusal_line(const std::filesystem::path& path, std::string_view reason);

}  // namespace tarvik::app::release
