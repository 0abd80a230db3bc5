#pragma once
// The About and Settings windows: built on first request, shown and focused
// again afterwards; under the self-test centred over the main window.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/app/shell/app.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::startup {

// A small window's page, title and inner width (logical px); every small
// window's page is `small_window_height` tall and has no menu bar.
struct SmallWindow {
  std::string_view page;
  std::string_view title;
  double width = 0;
};
inline constexpr double small_window_height = 300;

// "settings" → settings.html, "Settings", 400; any other label → about.html,
// "About Halvane", 440.
SmallWindow small_window(std::string_view label);

struct WorkAreaFit {
  shell::PhysicalPosition position;
  bool fits = true;  // the window fits the work area both ways
};

// Where a window of `width` × `height` physical px goes when `wished` is
// asked: per axis kept a margin (16 logical px, less when the slack is small)
// inside the monitor's work area; on an axis where it does not fit, at the
// work area's origin.
WorkAreaFit inside_work_area(std::uint32_t width, std::uint32_t height, const shell::Monitor& monitor,
                             shell::PhysicalPosition wished);

// Builds the small window of `label`, or shows and focuses the one that is
// open. Nothing, or the shell's sentence.
core::Result<void> show_small_window(const shell::App& app, std::string_view label);

// The labels among "main", "settings", "about" whose windows exist, in that
// order.
std::vector<std::string> open_windows(const shell::App& app);

}  // namespace tarvik::app::startup
