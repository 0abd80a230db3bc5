#pragma once
// Under the self-test where the windows went: the main window is put inside
// the primary monitor's work area at start and after each resize, and each
// small window placed over it is read back. One "[screen …]" line each,
// written by a short-lived thread so that the main thread, which performs
// the moves, is never blocked by the read-back.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tarvik/app/shell/app.hpp"

namespace tarvik::app::selftest {

// "({x}, {y}), reached ({ms} ms after the move)"
std::string reached_text(std::int32_t x, std::int32_t y, std::uint64_t ms);
// "asked ({x}, {y}) but read ({rx}, {ry}): NOT reached in 2000 ms"
std::string not_reached_text(shell::PhysicalPosition asked, shell::PhysicalPosition read);
// "asked ({x}, {y}), not read back: {error}"
std::string not_read_text(shell::PhysicalPosition asked, std::string_view error);

// The placement line: "[screen {t}] {label} window, {words}: monitor «{name}»
// at ({x}, {y}), {w} × {h} (work area at ({x}, {y}), {w} × {h}; scale {s});
// the window's outer position {position}, size {size} (physical px)" and, when
// it does not fit, "; it does NOT fit inside the work area". An empty
// monitor name is written «unnamed».
std::string screen_line(double t, std::string_view label, std::string_view words, const shell::Monitor& monitor,
                        std::string_view position, std::string_view size, bool fits);

// Waits (a read every 25 ms, at most 2 s) for `window`'s outer position to
// read (x, y), then logs its placement line. On the caller's thread, which
// must not be the main thread.
void log_screen(const shell::Window& window, const shell::Monitor& monitor, std::string_view words, bool fits,
                std::int32_t x, std::int32_t y);

// Places the main window inside the primary monitor's work area and logs it
// with `words`, on a thread of its own ("main window placement"); returns at
// once. With `resized_to`, first waits (at most 2 s) until the window's inner
// size reads that, so that the size logged is the new one. Nothing outside
// the self-test.
void place_main(const shell::App& app, std::string words, std::optional<shell::PhysicalSize> resized_to);

// A test seam: called on the placement thread after the main window's move
// was accepted and before it is read back. Empty for none.
void set_placement_seam_for_tests(std::function<void(const shell::Window&)> seam);

}  // namespace tarvik::app::selftest
