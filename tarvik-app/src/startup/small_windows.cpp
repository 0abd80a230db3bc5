/*
 * Opens the settings and about windows, or brings an open one forward, and lists which windows
 * exist. During the self-test show_small_window first asks centre_over_main for a place: the size
 * is worked out in physical pixels, centred on the main window, then held inside the monitor's
 * work area by inside_work_area, one axis at a time. The page's frame comes from PAGE_FRAME, which
 * page_size fills in when the main page reports its size. A place that can't be found is logged,
 * and the window opens without one.
 */
#include "tarvik/app/startup/small_windows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/self_test_env.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/app/startup/process_values.hpp"
#include "tarvik/app/startup/self_test_hooks.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::startup {

namespace text = core::text;

namespace {

// Nearest, halves away from zero; physical sizes stay within 32 bits.
std::int64_t nearest(double value) {
  // Written as a negation so that NaN, which fails the comparison, gives 0 too; the fmin below
  // then keeps infinity and huge values within what llround can return.
  if (!(value > 0)) return 0;
  return std::llround(std::fmin(value, 4294967295.0));
}

// One axis of inside_work_area; false when the window does not fit.
bool place_axis(std::int64_t origin, std::uint32_t area, std::uint32_t size, std::int64_t margin, std::int32_t wished,
                std::int32_t& out) {
  // Widened before subtracting: a window larger than the area must give a negative slack, not a
  // wrapped unsigned number.
  const std::int64_t slack = static_cast<std::int64_t>(area) - static_cast<std::int64_t>(size);
  if (slack < 0) {
    out = static_cast<std::int32_t>(origin);
    return false;
  }
  // The margin shrinks to half the slack so that the clamp's lower bound can't pass its upper one,
  // which std::clamp forbids. With origin 0, area 1000, size 400 and margin 16 the range is 16 to
  // 584, so a wished 700 becomes 584; with a slack of 20 both bounds are 10.
  const std::int64_t m = std::min(margin, slack / 2);
  out = static_cast<std::int32_t>(std::clamp<std::int64_t>(wished, origin + m, origin + slack - m));
  return true;
}

struct Placement {
  SmallPlacement where;
  double scale = 1;
};

// The centre over the main window, inside its monitor's work area; or the
// reason there is no place.
core::Result<Placement> centre_over_main(const shell::App& app, const SmallWindow& small) {
  auto main = app.window("main");
  if (!main) return core::fail("no main window");
  auto monitor = main->current_monitor();
  if (!monitor) return std::unexpected(monitor.error());
  if (!*monitor) return core::fail("the main window is on no monitor");
  const double s = (*monitor)->scale;
  // The frame is kept in logical pixels, so it is added before scaling: 400 wide with no frame at
  // scale 2 gives 800.
  const auto w = static_cast<std::uint32_t>(nearest(s * (small.width + PAGE_FRAME.width.load(std::memory_order_relaxed))));
  const auto h = static_cast<std::uint32_t>(
      nearest(s * (small_window_height + PAGE_FRAME.height.load(std::memory_order_relaxed))));
  auto at = main->outer_position();
  if (!at) return std::unexpected(at.error());
  auto size = main->outer_size();
  if (!size) return std::unexpected(size.error());
  // Signed arithmetic lets a small window wider than the main one start to its left: main at 100
  // and 1100 wide, small 1300 wide, gives 100 - 100 = 0.
  const std::int32_t x = at->x + (static_cast<std::int32_t>(size->width) - static_cast<std::int32_t>(w)) / 2;
  const std::int32_t y = at->y + (static_cast<std::int32_t>(size->height) - static_cast<std::int32_t>(h)) / 2;
  const WorkAreaFit fit = inside_work_area(w, h, **monitor, shell::PhysicalPosition{x, y});
  return Placement{SmallPlacement{fit.position, shell::PhysicalSize{w, h}, **monitor, fit.fits}, s};
}

}  // namespace

SmallWindow small_window(std::string_view label) {
  if (label == "settings") return SmallWindow{"settings.html", "Settings", 400};
  return SmallWindow{"about.html", "About Halvane", 440};
}

WorkAreaFit inside_work_area(std::uint32_t width, std::uint32_t height, const shell::Monitor& monitor,
                             shell::PhysicalPosition wished) {
  const std::int64_t margin = nearest(monitor.scale * 16);
  WorkAreaFit fit;
  // Both axes are placed before their results are combined; calling place_axis inside the && would
  // leave y unset when the width does not fit.
  const bool across = place_axis(monitor.work_area_position.x, monitor.work_area_size.width, width, margin, wished.x,
                                 fit.position.x);
  const bool down = place_axis(monitor.work_area_position.y, monitor.work_area_size.height, height, margin, wished.y,
                               fit.position.y);
  fit.fits = across && down;
  return fit;
}

core::Result<void> show_small_window(const shell::App& app, std::string_view label) {
  const SmallWindow small = small_window(label);
  // Only the self-test places a small window; otherwise a new one goes where
  // the system puts it and an open one stays where it is.
  std::optional<Placement> placement;
  if (runtime::autotest_present()) {
    auto placed = centre_over_main(app, small);
    if (placed) {
      placement = *placed;
    } else {
      runtime::log_line(text::format("[screen {:.3}] a small window: no place on the main window's monitor: {}", runtime::wall_s(),
                            placed.error()));
    }
  }
  if (auto open = app.window(label)) {
    if (placement) {
      // Moved before it is shown, so that it does not appear at its old place first.
      if (auto moved = open->set_position(placement->where.position); !moved) return moved;
    }
    if (auto shown = open->show(); !shown) return shown;
    if (placement) autotest_log_small(app, std::string(label), placement->where);
    return open->focus();
  }
  shell::WindowConfig config;
  config.label = std::string(label);
  config.page = std::string(small.page);
  config.title = std::string(small.title);
  config.width = small.width;
  config.height = small_window_height;
  config.menu_bar = false;
  if (placement) {
    // The configuration takes unscaled units, as for width and height, so the physical position is
    // divided back: 450 at scale 2 becomes 225.
    config.x = placement->where.position.x / placement->scale;
    config.y = placement->where.position.y / placement->scale;
  }
  auto built = app.build_window(std::move(config));
  if (!built) return std::unexpected(built.error());
  runtime::log_line(text::format("[menu {:.3}] the {} window opened", runtime::wall_s(), label));
  if (placement) autotest_log_small(app, std::string(label), placement->where);
  return {};
}

std::vector<std::string> open_windows(const shell::App& app) {
  std::vector<std::string> labels;
  for (std::string_view label : {"main", "settings", "about"}) {
    if (app.window(label)) labels.emplace_back(label);
  }
  return labels;
}

}  // namespace tarvik::app::startup
