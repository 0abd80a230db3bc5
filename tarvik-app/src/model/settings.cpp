/*
 * Reads the settings from a small JSON file and writes them back. Loading does not report failure:
 * a file that cannot be used gives the defaults, a bad field is dropped by itself, and a note for
 * the person says which. Saving is strict instead: it refuses invalid values before it touches the
 * disk, then hands the whole text to `replace_file` with a sibling path. The theme rule is shared
 * by loading, saving and `theme_of`, so the three agree on what is valid.
 */
#include "tarvik/app/model/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tarvik/app/runtime/json_writer.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/replace.hpp"

namespace tarvik::app::model::settings {

namespace text = core::text;
using nlohmann::json;

namespace {

// The system's error as the rest of the program words it.
std::string os_reason(int error) {
  return text::format("{} (os error {})", std::strerror(error), error);
}

// The parser's own words without the library's "[json.exception.…] " tag.
std::string parser_words(const json::exception& e) {
  // "[json.exception.parse_error.101] parse error at …" becomes "parse error at …". The view
  // points into the exception, so the text is copied before returning.
  std::string_view words = e.what();
  if (words.starts_with("[json.exception.")) {
    const auto close = words.find("] ");
    if (close != std::string_view::npos) words.remove_prefix(close + 2);
  }
  return std::string(words);
}

// The whole file, when it is a regular file of at most max_file_bytes;
// otherwise why not. A FIFO, device or socket is refused before it is
// opened, so reading never waits on a writer that does not come.
core::Result<std::string> read_small_file(const std::filesystem::path& path) {
  struct stat st {};
  // `stat` follows links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &st) != 0) return core::fail(os_reason(errno));
  if (S_ISDIR(st.st_mode)) return core::fail(os_reason(EISDIR));
  if (!S_ISREG(st.st_mode)) return core::fail("not a regular file");
  const std::string too_large = "larger than 1 MiB";
  if (static_cast<std::uint64_t>(st.st_size) > max_file_bytes) return core::fail(too_large);

  // Non-blocking, so that a file swapped for a FIFO since the check above
  // cannot hold the open; checked again on the open descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return core::fail(os_reason(errno));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Saved before the close, which may overwrite `errno`. If `fstat` failed, `st` still holds the
    // regular file seen earlier, so the test below picks the system's error; if it succeeded on
    // another kind of file, the test picks the fixed sentence.
    const int error = errno;
    ::close(fd);
    return core::fail(S_ISREG(st.st_mode) ? os_reason(error) : std::string("not a regular file"));
  }
  // One byte more than allowed tells a file that grew since the check.
  std::string bytes(max_file_bytes + 1, '\0');
  std::size_t done = 0;
  // A read may return fewer bytes than asked, so the loop goes on until the end of the file or a
  // full buffer. A read interrupted by a signal is tried again.
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return core::fail(os_reason(error));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done > max_file_bytes) return core::fail(too_large);
  bytes.resize(done);
  return bytes;
}

// One line without indentation. Invalid UTF-8 is replaced, because the library's default is to
// throw, which would turn a note into a failure.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::pair<Settings, std::optional<std::string>> load(const std::filesystem::path& path) {
  const std::string shown = core::display_path(path);
  auto defaults_with = [](std::string note) {
    return std::pair<Settings, std::optional<std::string>>{Settings{}, std::move(note)};
  };
  auto not_read = [&](const std::string& reason) {
    return defaults_with(text::format("{}: not read ({}); the defaults are used", shown, reason));
  };

  // No file (also a link to nothing): the defaults, silently.
  struct stat st {};
  // Only a missing file is silent. Another failure, such as a folder that may not be entered, goes
  // on to `read_small_file`, which meets it again and gives the reason.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return {Settings{}, std::nullopt};

  auto bytes = read_small_file(path);
  if (!bytes) return not_read(bytes.error());
  if (!core::is_utf8(*bytes)) return not_read("the text is not UTF-8");

  json document;
  try {
    document = json::parse(*bytes);
  } catch (const json::exception& e) {
    return not_read(parser_words(e));
  }
  // Valid JSON of another kind, such as `[1]` or `3`, has no fields to look up.
  if (!document.is_object()) return defaults_with(text::format("{}: not an object; the defaults are used", shown));

  Settings settings;
  std::string items;
  auto complain = [&](std::string item) {
    if (!items.empty()) items += ", ";
    items += item;
  };
  // A missing key and an explicit null both mean "not set" and draw no complaint.
  if (auto theme = document.find("theme"); theme != document.end() && !theme->is_null()) {
    if (theme->is_string() && check_theme(theme->get<std::string>())) {
      settings.theme = theme->get<std::string>();
    } else {
      complain("theme " + compact(*theme));
    }
  }
  if (auto jobs = document.find("jobs"); jobs != document.end() && !jobs->is_null()) {
    // Refuses 0, -1, 2.5 and "4" alike. The number of cores is not considered here; `check_jobs`
    // does that.
    if (jobs->is_number_unsigned() && jobs->get<std::uint64_t>() > 0) {
      settings.jobs = jobs->get<std::uint64_t>();
    } else {
      complain("jobs " + compact(*jobs));
    }
  }
  if (items.empty()) return {settings, std::nullopt};
  // The good fields survive a bad one: {"theme":"blue","jobs":4} keeps jobs at 4 and notes that
  // theme "blue" was not used.
  return {settings, text::format("{}: {} not understood and not used", shown, items)};
}

// "settings.json" gives "settings.json.new" in the same folder, which keeps the rename within one
// directory.
std::filesystem::path sibling_of(const std::filesystem::path& path) {
  std::filesystem::path sibling = path;
  sibling.replace_extension(".json.new");
  return sibling;
}

core::Result<void> save(const std::filesystem::path& path, const Settings& settings) {
  if (settings.theme) {
    if (auto checked = check_theme(*settings.theme); !checked) return checked;
  }
  if (settings.jobs && *settings.jobs == 0) return core::fail("zero tracks at a time would make nothing");

  // A bare file name has an empty parent and needs no folder made. Folders that already exist are
  // no error.
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return core::fail(text::format("{}: {}", core::display_path(folder), os_reason(ec.value())));
  }

  app::json::Writer w;
  w.begin_object();
  app::json::field(w, "jobs", settings.jobs);
  app::json::field(w, "theme", settings.theme);
  w.end_object();
  const std::string body = w.take();

  // A failure before the rename is the sibling's; the rename's is the
  // file's own.
  const std::filesystem::path sibling = sibling_of(path);
  const io::Bytes bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  if (const auto failure = io::replace_file(path, {bytes}, sibling)) {
    const std::filesystem::path& named = failure->step == io::ReplaceStep::rename ? path : sibling;
    return core::fail(text::format("{}: {}", core::display_path(named), failure->reason()));
  }
  return {};
}

// No value means the machine decides, and passes. A core count of 0 is treated as 1, so one track
// at a time is accepted on any machine; 8 on 4 cores is refused.
core::Result<void> check_jobs(std::optional<std::uint64_t> jobs, unsigned cores) {
  if (!jobs) return {};
  if (*jobs == 0) return core::fail("zero tracks at a time would make nothing");
  const unsigned limit = std::max(1u, cores);
  if (*jobs > limit) return core::fail(text::format("{} is more than this computer's {} cores", *jobs, limit));
  return {};
}

// The match is exact, so "Dark" is refused. The text may hold any bytes, hence the lossy
// conversion in the message.
core::Result<void> check_theme(std::string_view theme) {
  if (theme == "dark" || theme == "light" || theme == "system") return {};
  return core::fail(text::format("«{}» is not a theme (dark, light or system)", core::utf8_lossy(theme)));
}

// Checks again because a `Settings` need not come from `load`; an absent or invalid theme means
// "system".
std::string theme_of(const Settings& settings) {
  if (settings.theme && check_theme(*settings.theme)) return *settings.theme;
  return "system";
}

}  // namespace tarvik::app::model::settings
