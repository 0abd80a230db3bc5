/*
 * Stores a page's HTML as a named snapshot and, when a shots folder is set, a picture of the main
 * window beside it. The HTML is checked and written first, and a failure there is returned to the
 * caller. The picture comes second: it is captured, written, then judged against the page's size
 * and the theme's colours. Trouble with the picture goes to the log only, so the caller still gets
 * the snapshot's reading.
 */
#include "tarvik/app/selftest/snapshot.hpp"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/self_test_env.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/app/selftest/debug_form.hpp"
#include "tarvik/app/selftest/page_picture.hpp"
#include "tarvik/app/startup/window_config.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/replace.hpp"

namespace tarvik::app::selftest::snapshot {

namespace fs = std::filesystem;
namespace text = core::text;

namespace {

constexpr std::string_view viewport_mark = "data-tvs-viewport=";
constexpr std::string_view element_mark = "data-tvs-i=";

// The name becomes a file name, so dots and slashes are refused: "track-list-2" passes, while
// "../x", "Main" and "-a" do not. Exactly 40 characters still pass.
bool is_state_name(std::string_view name) {
  if (name.empty() || name.size() > 40 || name.front() == '-' || name.back() == '-') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool is_blank(std::string_view html) {
  for (char c : html) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// Counts without overlap, moving on by the mark's length after a hit. The mark must not be empty,
// or the search would never advance.
std::uint64_t occurrences(std::string_view html, std::string_view mark) {
  std::uint64_t n = 0;
  for (std::size_t at = html.find(mark); at != std::string_view::npos; at = html.find(mark, at + mark.size())) ++n;
  return n;
}

// A theme names a file: lower-case ASCII letters only, so that no text of
// the page can lead the picture out of the shots folder.
bool is_theme(std::string_view theme) {
  if (theme.empty()) return false;
  for (char c : theme) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

// The page's size as its snapshot's root says it ("W H"); none when absent.
std::optional<std::pair<int, int>> viewport_of(std::string_view html) {
  const std::size_t at = html.find(viewport_mark);
  if (at == std::string_view::npos || at + viewport_mark.size() >= html.size()) return std::nullopt;
  // The extra 1 steps over the opening quote. From data-tvs-viewport="1280 720" the rest begins
  // 1280 720", so the first number stops at the space and the second at the closing quote.
  std::string_view rest = html.substr(at + viewport_mark.size() + 1);
  int w = 0, h = 0;
  auto [mid, e1] = std::from_chars(rest.data(), rest.data() + rest.size(), w);
  // The end is tested before *mid is read, as a number that runs to the end of the text leaves
  // nothing to look at.
  if (e1 != std::errc() || mid == rest.data() + rest.size() || *mid != ' ') return std::nullopt;
  auto [end, e2] = std::from_chars(mid + 1, rest.data() + rest.size(), h);
  if (e2 != std::errc() || w <= 0 || h <= 0) return std::nullopt;
  return std::pair{w, h};
}

// What is wrong with the picture of the main window: it must show the page
// (its colours, as a person would see them), not a window that never
// painted. None when it does.
std::optional<std::string> picture_fault(std::string_view png, std::string_view html, const std::string& theme) {
  auto picture = selftest::page_picture::from_png(png);
  if (!picture) return picture.error();
  auto tokens = shell::embedded_assets(startup::window_config::pages())("/tokens.css");
  if (!tokens) return std::string("tokens.css is not in the program");
  auto palette = selftest::page_picture::palette_of(tokens->bytes, theme);
  if (!palette) return palette.error();
  auto viewport = viewport_of(html);
  if (!viewport) return std::string("the snapshot names no page size");
  // The page is the window's lower part, under the menu bar.
  const selftest::page_picture::PageArea page{0, picture->height - viewport->second, viewport->first, viewport->second};
  auto problems = selftest::page_picture::judge(*picture, page, selftest::page_picture::PageKind::main, *palette, 64);
  if (problems.empty()) return std::nullopt;
  std::string words;
  for (const std::string& p : problems) words += (words.empty() ? "" : "; ") + p;
  return words;
}

// The picture's failure text, or none when it was written to `file`; its
// bytes in `png`.
std::optional<std::string> take_picture(const shell::App& app, const fs::path& folder, const fs::path& file,
                                        std::string& png_out) {
  auto main = app.window("main");
  if (!main) return "no main window";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec.message();
  auto at = main->outer_position();
  if (!at) return at.error();
  auto size = main->outer_size();
  if (!size) return size.error();
  // Uses the outer position and size, so the picture includes the window's frame and menu bar;
  // picture_fault relies on the page being at its bottom.
  auto png = app.screen_png(*at, *size);
  if (!png) return png.error();
  if (auto failed = io::replace_file(file, std::string_view(*png))) return failed->reason();
  // Handed over only after the file is written, so png_out is untouched on failure.
  png_out = std::move(*png);
  return std::nullopt;
}

}  // namespace

// Does not check the name itself; write_snapshot does so before it calls this.
fs::path snapshot_path(const fs::path& root, std::string_view state) {
  return root / "snapshots" / (std::string(state) + ".html");
}

// The text is checked in full before a folder is made, so a refused snapshot leaves the disk as it
// was.
core::Result<SnapshotReading> write_snapshot(const fs::path& root, std::string_view state, std::string_view html) {
  if (!is_state_name(state)) {
    return core::fail(text::format(
        "{} is not a state name (lower-case letters, digits and hyphens, at most 40)", selftest::debug_quoted(state)));
  }
  if (is_blank(html)) return core::fail(text::format("the snapshot for {} is empty", state));
  if (html.find(viewport_mark) == std::string_view::npos) {
    return core::fail(text::format("the text for {} is not a snapshot: no {} on its root", state, viewport_mark));
  }
  const fs::path path = snapshot_path(root, state);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return core::fail(text::format("{}: {}", core::display_path(path.parent_path()), ec.message()));
  if (auto failed = io::replace_file(path, html)) {
    return core::fail(text::format("{}: {}", core::display_path(path), failed->reason()));
  }
  // The size is in bytes, so a character outside ASCII counts more than once.
  return SnapshotReading{std::string(state), core::display_path(path), html.size(), occurrences(html, element_mark)};
}

core::Result<SnapshotReading> autotest_snapshot(const shell::App& app, std::string_view state, std::string_view html,
                                                std::optional<std::string> theme) {
  auto folder = runtime::env_text("TARVIK_AUTOTEST");
  if (!folder) return core::fail("only the self-test writes a snapshot");
  auto reading = write_snapshot(*folder, state, html);
  if (!reading) return reading;
  const char* shots = std::getenv("TARVIK_AUTOTEST_SHOTS");
  if (shots == nullptr) return reading;
  const std::string theme_name = theme.value_or("dark");
  std::optional<std::string> failure;
  fs::path file;
  std::string png;
  if (!is_theme(theme_name)) {
    failure = text::format("{} is not a theme", selftest::debug_quoted(theme_name));
  } else {
    // Both parts have been checked by now, the state in write_snapshot and the theme just above,
    // so the name stays inside the folder: "main" and "light" give main-light.png.
    file = fs::path(shots) / text::format("{}-{}.png", state, theme_name);
    failure = take_picture(app, shots, file, png);
  }
  if (failure) {
    runtime::log_line(text::format("[shots {:.3}] {}-{}: not captured: {}", runtime::wall_s(), state, theme_name, *failure));
  } else {
    runtime::log_line(text::format("[shots {:.3}] {}", runtime::wall_s(), core::display_path(file)));
    // Judged after the file is written, so a picture that fails remains on disk to be looked at.
    if (auto fault = picture_fault(png, html, theme_name)) {
      runtime::log_line(text::format("autotest: FAILED — the picture {}-{}.png does not show the page: {}", state, theme_name,
                            *fault));
    }
  }
  return reading;
}

}  // namespace tarvik::app::selftest::snapshot
