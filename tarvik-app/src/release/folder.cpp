#include "tarvik/app/release/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "tarvik/app/engine/export.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::release {

namespace fs = std::filesystem;
using core::text::format;

namespace {

void add_once(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

engine::ExportRequest plan_request(const TrackFiles& track, std::span<const engine::Row> rows,
                                   std::span<const io::write::Container> containers, bool mp3) {
  engine::ExportRequest request;
  request.base = track.name;
  request.rows.assign(rows.begin(), rows.end());
  request.formats.assign(containers.begin(), containers.end());
  request.mp3 = mp3;
  return request;
}

// The components that name something: no root, no ".", no "..".
std::vector<std::string> normal_components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path.relative_path()) {
    const std::string& text = part.native();
    if (text.empty() || text == "." || text == "..") continue;
    parts.push_back(core::utf8_lossy(text));
  }
  return parts;
}

// The last `k` components (all of them when there are fewer), joined by "/".
std::string tail(const std::vector<std::string>& parts, std::size_t k) {
  const std::size_t from = parts.size() > k ? parts.size() - k : 0;
  std::string joined;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (i > from) joined += '/';
    joined += parts[i];
  }
  return joined;
}

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Removes every entry of the open folder `dir`, depth first. Every look-up is
// relative to an open folder and never follows a link, so a link swapped in
// while this runs is removed as a link too.
std::optional<std::string> empty_folder(int dir) {
  const int listing = ::dup(dir);
  if (listing < 0) return errno_text(errno);
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(listing), ::closedir);
  if (!stream) {
    const int code = errno;
    ::close(listing);
    return errno_text(code);
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (!entry) {
      if (errno != 0) return errno_text(errno);
      return std::nullopt;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info{};
    if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno_text(errno);
    if (S_ISDIR(info.st_mode)) {
      const int inner = ::openat(dir, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) return errno_text(errno);
      const auto failed = empty_folder(inner);
      ::close(inner);
      if (failed) return failed;
      if (::unlinkat(dir, entry->d_name, AT_REMOVEDIR) != 0) return errno_text(errno);
    } else if (::unlinkat(dir, entry->d_name, 0) != 0) {
      return errno_text(errno);
    }
  }
}

}  // namespace

double unread_source_rate() {
  double rate = engine::mp3_row.rate;
  for (const engine::Row& row : engine::row_table()) rate = std::fmax(rate, row.rate);
  return rate;
}

std::vector<std::string> release_planned_names(std::span<const TrackFiles> tracks, std::span<const engine::Row> rows,
                                               std::span<const io::write::Container> containers, bool mp3) {
  std::vector<std::string> names;
  for (const TrackFiles& track : tracks) {
    for (std::string& name : engine::planned_names(plan_request(track, rows, containers, mp3), track.source_rate))
      add_once(names, std::move(name));
  }
  return names;
}

std::vector<std::string> release_planned_skips(std::span<const TrackFiles> tracks, std::span<const engine::Row> rows,
                                               bool mp3) {
  std::vector<std::string> skips;
  for (const TrackFiles& track : tracks) {
    for (std::string& line : engine::planned_skips(plan_request(track, rows, {}, mp3), track.source_rate))
      add_once(skips, tracks.size() == 1 ? std::move(line) : format("{} — {}", track.name, line));
  }
  return skips;
}

fs::path staging_folder(const fs::path& chosen, std::string_view name) {
  return chosen / format("{} (writing\u2026)", name);
}

fs::path final_folder(const fs::path& chosen, std::string_view name) { return chosen / std::string(name); }

namespace {

// The files about to be replaced wait here, inside the staging folder, while
// the old files move out; the folder is renamed to the second name once all
// of them have, so that a run cut off can tell which way to put things right.
constexpr const char* moving_out_name = "replaced (moving out)";
constexpr const char* moving_in_name = "replaced (moving in)";

std::mutex finish_seam_mutex;
std::function<std::optional<int>(std::size_t)> finish_seam;
std::size_t finish_moves = 0;

// One move of `finish_release_folder`: 0 or the errno it failed with.
int move_entry(const fs::path& from, const fs::path& to) {
  std::function<std::optional<int>(std::size_t)> seam;
  std::size_t move = 0;
  {
    std::lock_guard held(finish_seam_mutex);
    seam = finish_seam;
    move = finish_moves++;
  }
  if (seam) {
    if (const auto code = seam(move)) return *code;
  }
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The entries of `folder` by name, or the errno the listing failed with.
std::expected<std::vector<std::string>, int> entry_names(const fs::path& folder) {
  std::error_code error;
  std::vector<std::string> names;
  fs::directory_iterator entries(folder, error);
  if (error) return std::unexpected(error.value());
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    names.push_back(entries->path().filename().native());
  }
  if (error) return std::unexpected(error.value());
  return names;
}

// Moves every entry of `aside` back into `final`, then removes `aside`:
// false when any move failed (what could not go back stays in `aside`).
bool put_back(const fs::path& aside, const std::vector<std::string>& moved, const fs::path& final) {
  bool whole = true;
  for (const std::string& name : moved)
    if (::rename((aside / name).c_str(), (final / name).c_str()) != 0) whole = false;
  if (whole) (void)::rmdir(aside.c_str());
  return whole;
}

}  // namespace

std::optional<FinishFailure> finish_release_folder(const fs::path& staging, const fs::path& final) {
  const auto failure = [&](std::string reason, bool as_before = true) {
    return FinishFailure{format("the release could not be given its name: {} → {}: {}", core::display_path(staging),
                                core::display_path(final), reason),
                         as_before};
  };
  {
    std::lock_guard held(finish_seam_mutex);
    finish_moves = 0;
  }
  struct stat there{};
  // The final path itself, never what a link there points to: a release is
  // not moved into another folder through a link put in its place.
  if (::lstat(final.c_str(), &there) != 0) {
    if (errno != ENOENT) return failure(errno_text(errno));
    if (const int code = move_entry(staging, final)) return failure(errno_text(code));
    return std::nullopt;
  }
  if (S_ISLNK(there.st_mode)) return failure(errno_text(ELOOP));
  if (!S_ISDIR(there.st_mode)) return failure(errno_text(ENOTDIR));

  // Every name is checked before anything moves: a move that could only
  // fail half-way through is refused while both folders are as they were.
  const auto listed = entry_names(staging);
  if (!listed) return failure(errno_text(listed.error()));
  const std::vector<std::string>& names = *listed;
  std::vector<std::string> replaced;
  for (const std::string& name : names) {
    struct stat entry{};
    if (::lstat((staging / name).c_str(), &entry) != 0) return failure(errno_text(errno));
    if (!S_ISREG(entry.st_mode))
      return failure(format("{} is in the staging folder and is not a file", core::utf8_lossy(name)));
    if (::lstat((final / name).c_str(), &entry) != 0) {
      if (errno != ENOENT) return failure(errno_text(errno));
      continue;
    }
    if (S_ISDIR(entry.st_mode))
      return failure(format("{} is in the way: it is a folder, not a file", core::utf8_lossy(name)));
    if (!S_ISREG(entry.st_mode))
      return failure(format("{} is in the way: it is not a regular file", core::utf8_lossy(name)));
    replaced.push_back(name);
  }

  // The old files move aside first; a failure puts back those moved.
  const fs::path moving_out = staging / moving_out_name, moving_in = staging / moving_in_name;
  if (::mkdir(moving_out.c_str(), 0700) != 0) return failure(errno_text(errno));
  std::vector<std::string> aside;
  for (const std::string& name : replaced) {
    if (const int code = move_entry(final / name, moving_out / name)) {
      return failure(errno_text(code), put_back(moving_out, aside, final));
    }
    aside.push_back(name);
  }
  if (const int code = move_entry(moving_out, moving_in)) {
    return failure(errno_text(code), put_back(moving_out, aside, final));
  }
  // Then the new files move in; a failure takes them back out and puts the
  // old ones back.
  std::vector<std::string> moved;
  for (const std::string& name : names) {
    if (const int code = move_entry(staging / name, final / name)) {
      bool whole = true;
      for (const std::string& back : moved)
        if (::rename((final / back).c_str(), (staging / back).c_str()) != 0) whole = false;
      whole = put_back(moving_in, aside, final) && whole;
      return failure(errno_text(code), whole);
    }
    moved.push_back(name);
  }
  // The new release stands; what it replaced goes. A leftover here is only
  // a staging folder the next run clears.
  if (const int dir = ::open(moving_in.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); dir >= 0) {
    (void)empty_folder(dir);
    ::close(dir);
  }
  (void)::rmdir(moving_in.c_str());
  (void)::rmdir(staging.c_str());
  return std::nullopt;
}

std::optional<std::string> recover_release_folder(const fs::path& staging, const fs::path& final) {
  const fs::path moving_out = staging / moving_out_name, moving_in = staging / moving_in_name;
  struct stat entry{};
  if (::lstat(moving_out.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
    // Cut off while the old files moved aside: nothing new had moved in.
    const auto names = entry_names(moving_out);
    if (!names) return errno_text(names.error());
    for (const std::string& name : *names)
      if (::rename((moving_out / name).c_str(), (final / name).c_str()) != 0) return errno_text(errno);
    if (::rmdir(moving_out.c_str()) != 0) return errno_text(errno);
  }
  if (::lstat(moving_in.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
    // Cut off once every old file was aside: the new release was whole in
    // the staging folder, and the rest of it moves in.
    const auto names = entry_names(staging);
    if (!names) return errno_text(names.error());
    for (const std::string& name : *names) {
      if (name == moving_in_name) continue;
      if (::lstat((staging / name).c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) continue;
      if (::rename((staging / name).c_str(), (final / name).c_str()) != 0) return errno_text(errno);
    }
  }
  return std::nullopt;
}

void set_finish_move_for_tests(std::function<std::optional<int>(std::size_t)> seam) {
  std::lock_guard held(finish_seam_mutex);
  finish_seam = std::move(seam);
}

std::optional<std::string> clear_staging_folder(const fs::path& staging) {
  struct stat info{};
  if (::lstat(staging.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return errno_text(errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(staging.c_str()) != 0) return errno_text(errno);
    return std::nullopt;
  }
  const int dir = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return errno_text(errno);
  const auto failed = empty_folder(dir);
  ::close(dir);
  if (failed) return failed;
  if (::rmdir(staging.c_str()) != 0) return errno_text(errno);
  return std::nullopt;
}

std::vector<std::string> display_names(std::span<const fs::path> paths) {
  std::vector<std::vector<std::string>> parts;
  parts.reserve(paths.size());
  std::size_t longest = 0;
  for (const fs::path& path : paths) {
    parts.push_back(normal_components(path));
    longest = std::max(longest, parts.back().size());
  }
  std::vector<std::optional<std::string>> names(paths.size());
  for (std::size_t j = 0; j < paths.size(); ++j)
    if (parts[j].empty()) names[j] = core::display_path(paths[j]);
  // Level by level: a tail is unique when no other path has the same tail
  // at that length (a shorter path offers all of its components).
  for (std::size_t k = 1; k <= longest; ++k) {
    std::vector<std::string> tails;
    tails.reserve(paths.size());
    std::unordered_map<std::string_view, std::size_t> counts;
    for (std::size_t p = 0; p < paths.size(); ++p) tails.push_back(tail(parts[p], k));
    for (const std::string& t : tails) ++counts[t];
    bool open = false;
    for (std::size_t j = 0; j < paths.size(); ++j) {
      if (names[j]) continue;
      // Unique at this length, or out of components: the whole list.
      if (counts[tails[j]] == 1 || k >= parts[j].size()) names[j] = tails[j];
      else open = true;
    }
    if (!open) break;
  }
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (auto& name : names) out.push_back(std::move(name).value_or(std::string()));
  return out;
}

std::string refusal_line(const fs::path& path, std::string_view reason) {
  const std::string file = path.filename().native();
  const bool named = !file.empty() && file != "." && file != "..";
  return format("{} was not added — {}", named ? core::utf8_lossy(file) : core::display_path(path), reason);
}

}  // namespace tarvik::app::release
