#include "tarvik/app/release/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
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

std::optional<std::string> finish_release_folder(const fs::path& staging, const fs::path& final) {
  const auto failure = [&](const std::error_code& error) {
    return format("the release could not be given its name: {} → {}: {}", core::display_path(staging),
                  core::display_path(final), error.message());
  };
  std::error_code error;
  // The final path itself, never what a link there points to: a release is
  // not moved into another folder through a link put in its place.
  const fs::file_status there = fs::symlink_status(final, error);
  if (error || there.type() == fs::file_type::not_found) {
    fs::rename(staging, final, error);
    if (error) return failure(error);
    return std::nullopt;
  }
  if (fs::is_symlink(there)) return failure(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  // The listing is taken whole before anything moves out of the folder.
  std::vector<fs::path> names;
  fs::directory_iterator entries(staging, error);
  if (error) return failure(error);
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    names.push_back(entries->path().filename());
  }
  if (error) return failure(error);
  for (const fs::path& name : names) {
    fs::rename(staging / name, final / name, error);
    if (error) return failure(error);
  }
  fs::remove(staging, error);
  if (error) return failure(error);
  return std::nullopt;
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
