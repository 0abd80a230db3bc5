#include "tarvik/app/runtime/self_test_env.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

#include "tarvik/core/path_text.hpp"
#include "tarvik/core/utf8.hpp"

namespace tarvik::app::runtime {

namespace {

// The value of an environment variable when it is set and valid UTF-8, the
// empty one included; absent otherwise.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !core::is_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool flag(const char* name) { return env_text(name).has_value(); }

// The file's size from its metadata (links followed); absent when it cannot
// be read.
std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// The pieces between commas, trimmed, the empty ones dropped.
std::vector<std::string> names_list(std::string_view text) {
  std::vector<std::string> names;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = core::trim_white(text.substr(0, comma));
    if (!piece.empty()) names.emplace_back(piece);
    if (comma == std::string_view::npos) return names;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  auto value = env_value(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool autotest_present() { return std::getenv("TARVIK_AUTOTEST") != nullptr; }

bool unflag() {
  const char* autotest = std::getenv("TARVIK_AUTOTEST");
  return autotest && *autotest && flag("TARVIK_AUTOTEST_UNFLAG");
}

SelfTestKeys read_self_test_keys() {
  SelfTestKeys out;
  // Set at all, the empty value included.
  out.autotest = autotest_present();
  out.autotest_dir = env_text("TARVIK_AUTOTEST");
  out.autotest_reference = env_text("TARVIK_AUTOTEST_REFERENCE");
  out.autotest_reference_loud = env_text("TARVIK_AUTOTEST_REFERENCE_LOUD");
  out.autotest_album = env_text("TARVIK_AUTOTEST_ALBUM");
  out.autotest_album_out = env_text("TARVIK_AUTOTEST_ALBUM_OUT");
  out.autotest_album_flac = env_text("TARVIK_AUTOTEST_ALBUM_FLAC");
  out.autotest_album_long = env_text("TARVIK_AUTOTEST_ALBUM_LONG");
  out.autotest_clips = env_text("TARVIK_AUTOTEST_CLIPS");
  out.autotest_short = env_text("TARVIK_AUTOTEST_SHORT");
  out.autotest_folder = env_text("TARVIK_AUTOTEST_FOLDER");
  out.autotest_bad = env_text("TARVIK_AUTOTEST_BAD");
  out.autotest_cover = env_text("TARVIK_AUTOTEST_COVER");
  // The size is asked of any valid value, the empty one included (which
  // names no file).
  out.autotest_cover_bytes = env_value("TARVIK_AUTOTEST_COVER").and_then(file_size);
  out.autotest_cover_wide = env_text("TARVIK_AUTOTEST_COVER_WIDE");
  out.autotest_16bit = env_text("TARVIK_AUTOTEST_16BIT");
  out.autotest_force_fail = flag("TARVIK_AUTOTEST_FORCE_FAIL");
  out.autotest_match_only = flag("TARVIK_AUTOTEST_MATCH_ONLY");
  out.autotest_panic = env_text("TARVIK_PANIC_THREAD");
  out.autotest_close_main = flag("TARVIK_AUTOTEST_CLOSE_MAIN");
  out.autotest_sound_only = flag("TARVIK_AUTOTEST_SOUND_ONLY");
  out.autotest_release_only = flag("TARVIK_AUTOTEST_RELEASE_ONLY");
  out.autotest_list = env_text("TARVIK_AUTOTEST_LIST");
  out.autotest_skip = env_value("TARVIK_AUTOTEST_SKIP").transform(names_list).value_or(std::vector<std::string>{});
  out.autotest_force_invalid = flag("TARVIK_AUTOTEST_FORCE_INVALID");
  out.autotest_probe = env_text("TARVIK_AUTOTEST_PROBE");
  out.autotest_probe_only = flag("TARVIK_AUTOTEST_PROBE_ONLY");
  out.autotest_broken = env_text("TARVIK_AUTOTEST_BROKEN");
  out.autotest_unflag = unflag();
  return out;
}

}  // namespace tarvik::app::runtime
