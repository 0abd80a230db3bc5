#pragma once
// The self-test's commands that act on the window as a person or the
// desktop would: the menu's items by command, the clipboard read back, the
// main window hidden and asked after, and the window resized to a page size.
// Each refuses outside the self-test (TARVIK_AUTOTEST unset) before it
// touches anything.
#include <string>
#include <string_view>

#include "tarvik/app/shell/app.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::selftest {

// What the View menu's item `id` does ("tarvik-view-tracks", …; exact
// case): "the menu has no item “{}”" for any other.
core::Result<void> autotest_menu_view(const shell::App& app, std::string_view id);
// What the menu's Log item does.
core::Result<void> autotest_menu_log(const shell::App& app);
// The CLIPBOARD's text ("" for none). Not on the main thread: waits for the
// owner's answer (at most 5 s).
core::Result<std::string> autotest_clipboard(const shell::App& app);
core::Result<void> autotest_hide_main(const shell::App& app);
core::Result<bool> autotest_main_visible(const shell::App& app);
// Resizes the main window so that its page is `width` × `height` logical px
// (the page's frame added), then places and logs it on a thread of its own;
// "the window could not be resized to a page of {} × {}: {}" with the
// shell's reason.
core::Result<void> autotest_window_size(const shell::App& app, double width, double height);

}  // namespace tarvik::app::selftest
