/*
 * Gives the self-test its file work: listing an export folder, reading a report back, measuring an
 * export, planting an unfinished release folder and deleting exports. The public functions refuse
 * at once unless autotest_present() holds. Deletion is held tighter: the folder must also lie
 * within the one named by TARVIK_AUTOTEST, and sweep goes one level of subfolders down and takes
 * files by extension.
 */
#include "tarvik/app/commands/self_test_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/runtime/self_test_env.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/replace.hpp"

namespace tarvik::app::commands {

namespace fs = std::filesystem;
namespace text = core::text;

namespace {

constexpr std::array<std::string_view, 7> export_kinds = {"wav", "aiff", "flac", "mp3", "txt", "png", "jpg"};
constexpr std::string_view stale_text = "left by an interrupted export";

// The file's extension says it is one of the self-test's exports.
bool is_export(const fs::path& name) {
  // The extension comes with its dot: "Song.WAV" gives ".WAV", lowered to "wav", which matches.
  // "Song." gives "." and is refused by the length test, as is a name without an extension.
  const std::string ext = name.extension().string();
  if (ext.size() < 2 || !core::is_utf8(ext)) return false;
  std::string lower = ext.substr(1);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return std::find(export_kinds.begin(), export_kinds.end(), lower) != export_kinds.end();
}

// Deletes the exports among the entries of `dir`; at the top level also
// sweeps each real subfolder (a link is never followed) and removes it once
// empty. Unreadable folders and entries are passed over.
std::uint64_t sweep(const fs::path& dir, bool top) {
  // With a.wav, notes.md and old/b.flac in the folder, the result is 2: old is removed once empty
  // but not counted, and notes.md stays.
  std::uint64_t deleted = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    // The entry itself is examined, not what it points at. A link to a folder is thus no directory
    // here, and a link with an export's extension has only the link unlinked, not its target.
    const fs::file_status kind = it->symlink_status(kind_ec);
    if (kind_ec) continue;
    const fs::path& path = it->path();
    if (fs::is_directory(kind)) {
      // Folders inside a subfolder are left alone, and so the subfolder holding them stays too.
      if (!top) continue;
      deleted += sweep(path, false);
      std::error_code gone;
      fs::remove(path, gone);  // fails, and stays, when not empty
      continue;
    }
    if (!is_export(path.filename())) continue;
    if (::unlink(path.c_str()) == 0) ++deleted;
  }
  return deleted;
}

// `dir` is the self-test's own folder (the value of TARVIK_AUTOTEST) or lies
// under it, both with their links resolved: a link out of the folder leads
// outside it.
bool inside_own_folder(const std::string& dir) {
  const std::optional<std::string> own = runtime::env_text("TARVIK_AUTOTEST");
  if (!own) return false;
  std::error_code ec;
  // The weak form also accepts a path whose last parts do not exist yet; a missing folder is
  // reported later by clear_exported.
  const fs::path root = fs::weakly_canonical(*own, ec);
  if (ec || root.empty()) return false;
  const fs::path asked = fs::weakly_canonical(dir, ec);
  if (ec) return false;
  const auto parts = [](const fs::path& path) {
    std::vector<fs::path> out;
    for (const fs::path& part : path)
      if (!part.empty()) out.push_back(part);  // a trailing separator names nothing
    return out;
  };
  const std::vector<fs::path> r = parts(root), a = parts(asked);
  // Whole components are compared, not characters: with the root /t/run, /t/run/out is inside,
  // while /t/run2 is not, though its text begins the same. The root itself counts as inside.
  return a.size() >= r.size() && std::equal(r.begin(), r.end(), a.begin());
}

}  // namespace

core::Result<std::vector<std::string>> autotest_list_dir(const std::string& dir) {
  if (!runtime::autotest_present()) return core::fail("only the self-test lists its own export folder");
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return core::fail(text::format("cannot list {}: {}", core::utf8_lossy(dir), ec.message()));
  std::vector<std::string> names;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(core::display_path(it->path().filename()));
  }
  // Directory order is unspecified; sorting gives the self-test a list it can compare.
  std::sort(names.begin(), names.end());
  return names;
}

core::Result<std::string> autotest_read_text(const std::string& path) {
  if (!runtime::autotest_present()) return core::fail("only the self-test reads its own report back");
  // The match is exact, so "report.TXT" is refused.
  if (fs::path(path).extension() != ".txt") return core::fail(text::format("{} is not a report", core::utf8_lossy(path)));
  const auto cannot = [&](std::string_view why) { return core::fail(text::format("cannot read {}: {}", core::utf8_lossy(path), why)); };
  // A FIFO or a device would block the main thread when opened: refused
  // before, and the open itself never waits.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return cannot(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return cannot(std::strerror(EISDIR));
  if (!S_ISREG(info.st_mode)) return cannot("not a regular file");
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return cannot(std::strerror(errno));
  // The path may name something else by the time it is opened, so the opened descriptor itself is
  // checked again.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return cannot("not a regular file");
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return cannot(std::strerror(error));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the whole text, since a character of several bytes may be split between two reads.
  if (!core::is_utf8(content)) return cannot("stream did not contain valid UTF-8");
  return content;
}

core::Result<double> autotest_audio_seconds(const std::string& path) {
  if (!runtime::autotest_present()) return core::fail("only the self-test measures its own exports");
  auto loaded = engine::load(path);
  if (!loaded) return std::unexpected(loaded.error());
  // The cast keeps the fraction: 66150 frames at 44100 give 1.5 seconds.
  return static_cast<double>(loaded->total_frames) / loaded->sample_rate;
}

core::Result<void> autotest_make_unfinished(const std::string& dir) {
  if (!runtime::autotest_present()) return core::fail("only the self-test leaves an unfinished folder");
  // The suffix is required so that an ordinary folder cannot be given the stale file. A folder
  // that already exists is accepted.
  if (!dir.ends_with(unfinished_suffix)) {
    return core::fail(text::format("{} is not an unfinished release folder", core::utf8_lossy(dir)));
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::fail(text::format("{}: {}", core::utf8_lossy(dir), ec.message()));
  if (auto failed = io::replace_file(fs::path(dir) / "stale.txt", stale_text)) {
    return core::fail(text::format("{}: {}", core::utf8_lossy(dir), failed->reason()));
  }
  return {};
}

core::Result<std::uint64_t> clear_exported(const std::string& dir) {
  if (!runtime::autotest_present()) return core::fail("only the self-test clears its own exports");
  if (!inside_own_folder(dir)) {
    return core::fail(text::format("{} is outside the self-test's own folder; only the exports in that folder are cleared",
                                   core::utf8_lossy(dir)));
  }
  struct stat info {};
  // Sweep passes over a folder it cannot open and would return 0, so a missing folder is turned
  // into an error here.
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return core::fail(text::format("cannot read {}: not a directory", core::utf8_lossy(dir)));
  }
  return sweep(dir, true);
}

}  // namespace tarvik::app::commands
