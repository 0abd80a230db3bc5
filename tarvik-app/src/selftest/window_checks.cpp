/*
 * Lets a self-test work the menu, the clipboard and the main window by command. Every function
 * first refuses to run unless the self-test is present, and those that act on the main window then
 * fail if it is missing. Resizing goes furthest: it turns a page size into a window size, applies
 * it, and passes the size to expect on to place_main.
 */
#include "tarvik/app/selftest/window_checks.hpp"

#include <cmath>

#include "tarvik/app/runtime/self_test_env.hpp"
#include "tarvik/app/selftest/placement_log.hpp"
#include "tarvik/app/startup/app_menu.hpp"
#include "tarvik/app/startup/process_values.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::selftest {

namespace text = core::text;

core::Result<void> autotest_menu_view(const shell::App& app, std::string_view id) {
  if (!runtime::autotest_present()) return core::fail("only the self-test runs the menu's item by command");
  // An id that matches no row falls through to the error below, and no view is shown.
  for (const startup::ViewRow& row : startup::view_rows) {
    if (row.id == id) {
      startup::show_view(app, row.view);
      return {};
    }
  }
  return core::fail(text::format("the menu has no item \u201c{}\u201d", id));
}

core::Result<void> autotest_menu_log(const shell::App& app) {
  if (!runtime::autotest_present()) return core::fail("only the self-test runs the menu's item by command");
  startup::toggle_log(app);
  return {};
}

core::Result<std::string> autotest_clipboard(const shell::App& app) {
  if (!runtime::autotest_present()) return core::fail("only the self-test reads the clipboard back");
  return app.clipboard_text();
}

core::Result<void> autotest_hide_main(const shell::App& app) {
  if (!runtime::autotest_present()) return core::fail("only the self-test hides the main window");
  auto main = app.window("main");
  if (!main) return core::fail("no main window");
  return main->hide();
}

core::Result<bool> autotest_main_visible(const shell::App& app) {
  if (!runtime::autotest_present()) return core::fail("only the self-test asks");
  auto main = app.window("main");
  if (!main) return core::fail("no main window");
  return main->is_visible();
}

// The sizes are of the page, not the window. The test is written as "not above 0", so a NaN side
// is refused as well as zero and negative ones.
core::Result<void> autotest_window_size(const shell::App& app, double width, double height) {
  if (!runtime::autotest_present()) return core::fail("only the self-test resizes the window");
  auto main = app.window("main");
  if (!main) return core::fail("no main window");
  const auto refused = [&](std::string_view why) {
    return core::fail(text::format("the window could not be resized to a page of {} × {}: {}", width, height, why));
  };
  // A page of no size would leave a window of its frame only.
  if (!(width > 0 && height > 0)) return refused("a page side must be more than 0");
  // The inner size also holds what surrounds the page: with a frame of 0 by 30, a page of 1000 by
  // 700 needs 1000 by 730.
  const shell::LogicalSize inner{width + startup::PAGE_FRAME.width.load(), height + startup::PAGE_FRAME.height.load()};
  if (auto resized = main->set_inner_size(inner); !resized) return refused(resized.error());
  // The size the window reads once the event loop has resized it.
  std::optional<shell::PhysicalSize> awaited;
  // If the scale cannot be read, awaited stays empty and place_main is called without a size to
  // expect; the resize itself still counts as done.
  if (auto scale = main->scale_factor()) {
    awaited = shell::PhysicalSize{static_cast<std::uint32_t>(std::lround(inner.width) * static_cast<long>(*scale)),
                                  static_cast<std::uint32_t>(std::lround(inner.height) * static_cast<long>(*scale))};
  }
  place_main(app, text::format("resized to a page of {} × {}", width, height), awaited);
  return {};
}

}  // namespace tarvik::app::selftest
