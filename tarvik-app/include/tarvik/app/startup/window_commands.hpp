#pragma once
// The page commands that concern windows and the desktop: the Settings
// window, fitting the main window to its page, the page's log line, the About
// data, the clipboard, the maker's links, and quitting with a code. All run
// on the main thread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarvik/app/commands/command.hpp"
#include "tarvik/app/shell/app.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::startup {

// The shell application these commands act on: set once by start-up before
// the event loop runs.
void set_window_app(const shell::App& app);
// The application set; "there is no window application" before.
core::Result<shell::App> window_app();

// The main window's fit to its page: the frame (inner size minus page,
// logical px), the minimum inner size, and the size to grow to when the page
// is below the least page of 1100 × 760.
struct PageFit {
  double frame_width = 0;
  double frame_height = 0;
  double min_width = 0;
  double min_height = 0;
  std::optional<shell::LogicalSize> grow_to;
};

// The fit of a page of `width` × `height` CSS px in a window whose inner
// size is `inner` logical px. Refused "the page says {} × {} in a window of
// {} × {}: not a frame" below 100 px a side or with a frame outside 0 … 200.
core::Result<PageFit> fit_page(double width, double height, shell::LogicalSize inner);

// Lines of a text: its line feeds, plus one when text follows the last.
std::uint64_t count_lines(std::string_view text);

// The address of a link word ("site", "download", "mail"); `no link named
// "{}"` (quotes and backslashes escaped) for any other.
core::Result<std::string> link_address(std::string_view which);

// "page_size": fits the main window to its page, stores PAGE_FRAME and logs
// the fit; replies the frame.
core::Result<std::array<double, 2>> page_size(const shell::App& app, double width, double height);
// "js_log": the page's line, "[page {t}] {line}"; LAST_PAGE_LINE its second.
void js_log(std::string_view line);
// "copy_text": the text on the clipboard; replies its line count.
core::Result<std::uint64_t> copy_text(const shell::App& app, std::string text);
// "open_link": opens the address with xdg-open (under the self-test only
// logs it); replies the address.
core::Result<std::string> open_link(std::string_view which);
// "quit": asks the shell to exit with `code` (0 when none); a code that is
// no exit status (outside 0 … 255) exits with 1 and says so.
void quit(const shell::App& app, std::optional<std::int32_t> code);

// The rows of "open_settings", "page_size", "js_log", "about_info",
// "copy_text", "open_link" and "quit".
std::span<const commands::Command> window_commands();

}  // namespace tarvik::app::startup
