/*
 * Carries out what the pages ask of their window: opening the settings, fitting the window to the
 * page, logging, copying text, opening links and quitting. window_commands supplies the table,
 * whose rows read and check their arguments, call the functions above it and turn the results into
 * replies. Rows that need the application go through on_app, and set_window_app has to run before
 * window_app can return one. page_size also leaves the measured frame in PAGE_FRAME, from which
 * the small windows are sized during the self-test.
 */
#include "tarvik/app/startup/window_commands.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "tarvik/core/path_text.hpp"
#include "tarvik/app/runtime/json_writer.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/self_test_env.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/app/runtime/xdg_open.hpp"
#include "tarvik/app/startup/process_values.hpp"
#include "tarvik/app/startup/row_replies.hpp"
#include "tarvik/app/startup/small_windows.hpp"
#include "tarvik/app/startup/window_config.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::startup {

namespace text = core::text;

namespace {

// Kept for the life of the process: read by commands on the main thread.
std::atomic<shell::App*> the_app{nullptr};

// The least page layout in logical pixels, without the window's frame; fit_page adds the frame to
// get the window's minimum.
constexpr double least_page_width = 1100;
constexpr double least_page_height = 760;

// Between double quotation marks, with quotation marks and backslashes
// escaped.
std::string quoted(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

void set_window_app(const shell::App& app) {
  // Never freed: detached workers may still reach it while the process ends.
  the_app.store(new shell::App(app), std::memory_order_release);
}

// Returns a copy, so the caller holds its own handle. The acquire load pairs with the release
// store in set_window_app, so a pointer seen here leads to a fully built object.
core::Result<shell::App> window_app() {
  shell::App* app = the_app.load(std::memory_order_acquire);
  if (app == nullptr) return core::fail("there is no window application");
  return *app;
}

// The frame is what the window's inner size has beyond the page. A page of 1000 × 700 in a window
// of 1000 × 732 gives a frame of 0 × 32, a minimum of 1100 × 792 and growth to that same size.
core::Result<PageFit> fit_page(double width, double height, shell::LogicalSize inner) {
  PageFit fit;
  fit.frame_width = inner.width - width;
  fit.frame_height = inner.height - height;
  const auto within = [](double frame) { return frame >= 0 && frame <= 200; };
  // Stated as what must hold and then negated, so a NaN from the page is refused as well. A
  // refused report leaves PAGE_FRAME and the window as they were, since page_size returns before
  // touching them.
  if (!(width >= 100 && height >= 100 && within(fit.frame_width) && within(fit.frame_height))) {
    return core::fail(text::format("the page says {} × {} in a window of {} × {}: not a frame", width, height,
                                   inner.width, inner.height));
  }
  fit.min_width = fit.frame_width + least_page_width;
  fit.min_height = fit.frame_height + least_page_height;
  // Half a pixel of slack: a page laid out at 1099.6 px is the least page.
  if (width < least_page_width - 0.5 || height < least_page_height - 0.5) {
    // Each axis grows by itself: a page of 1400 × 700 with a frame of 0 × 32 keeps its 1400 and
    // goes to 1400 × 792.
    fit.grow_to = shell::LogicalSize{fit.frame_width + std::fmax(width, least_page_width),
                                     fit.frame_height + std::fmax(height, least_page_height)};
  }
  return fit;
}

// Empty text has 0 lines; "a\nb" and "a\nb\n" both have 2, because an unended last line counts and
// a final newline starts no further one.
std::uint64_t count_lines(std::string_view text) {
  std::uint64_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

// A page names a link and can't pass an address of its own; an unknown name is an error, shown as
// valid UTF-8 whatever bytes came in.
core::Result<std::string> link_address(std::string_view which) {
  if (which == "site") return std::string(startup::window_config::site_address);
  if (which == "download") return std::string(startup::window_config::download_address);
  if (which == "mail") return std::string(startup::window_config::mail_address);
  const std::string shown = core::utf8_lossy(which);
  return core::fail(text::format("no link named {}", (quoted)(shown)));
}

core::Result<std::array<double, 2>> page_size(const shell::App& app, double width, double height) {
  auto main = app.window("main");
  if (!main) return core::fail("no main window");
  auto scale = main->scale_factor();
  if (!scale) return std::unexpected(scale.error());
  auto physical = main->inner_size();
  if (!physical) return std::unexpected(physical.error());
  // The page reports logical pixels and the window physical ones: 1650 at scale 1.5 is 1100.
  const shell::LogicalSize inner{physical->width / *scale, physical->height / *scale};
  auto fit = fit_page(width, height, inner);
  if (!fit) return std::unexpected(fit.error());
  // Stored before the window is changed, so the frame is kept even when setting the minimum or
  // growing fails below.
  PAGE_FRAME.width.store(fit->frame_width);
  PAGE_FRAME.height.store(fit->frame_height);
  // The minimum is set first and growing follows; a failure here returns without trying to grow.
  if (auto set = main->set_min_inner_size(shell::LogicalSize{fit->min_width, fit->min_height}); !set) {
    return core::fail(text::format("the window's minimum could not be set: {}", set.error()));
  }
  if (fit->grow_to) {
    if (auto grown = main->set_inner_size(*fit->grow_to); !grown) {
      return core::fail(text::format("the window could not be grown to the page's minimum: {}", grown.error()));
    }
  }
  runtime::log_line(text::format(
      "[window {:.3}] the page is {} × {} in a window of {} × {}: the frame takes {} × {}; the window's minimum is {} × {}",
      runtime::wall_s(), width, height, inner.width, inner.height, fit->frame_width, fit->frame_height, fit->min_width,
      fit->min_height));
  return std::array<double, 2>{fit->frame_width, fit->frame_height};
}

void js_log(std::string_view line) {
  // One reading of the clock: the second stored is the one the line shows.
  const double now = runtime::wall_s();
  // The fraction is dropped, so 12.9 is stored as 12. Converting a negative double to an unsigned
  // integer is undefined, hence the 0.
  LAST_PAGE_LINE.store(now > 0 ? static_cast<std::uint64_t>(now) : 0, std::memory_order_release);
  runtime::log_line(text::format("[page {:.3}] {}", now, line));
}

core::Result<std::uint64_t> copy_text(const shell::App& app, std::string text) {
  // Counted first, because the text is moved away on the next line.
  const std::uint64_t lines = count_lines(text);
  if (auto copied = app.copy_to_clipboard(std::move(text)); !copied) return std::unexpected(copied.error());
  return lines;
}

core::Result<std::string> open_link(std::string_view which) {
  auto address = link_address(which);
  if (!address) return address;
  // The self-test gets the same successful reply as a real opening, but no browser or mail program
  // is started.
  if (runtime::autotest_present()) {
    runtime::log_line(text::format("[menu {:.3}] open: {} (not opened: the self-test)", runtime::wall_s(), *address));
    return address;
  }
  if (auto opened = runtime::xdg_open(*address); !opened) {
    return core::fail(text::format("{} could not be opened: {}", *address, opened.error()));
  }
  return address;
}

// No code means 0. A code outside 0 to 255 becomes 1, so 256 or -1 still ends as a failure.
void quit(const shell::App& app, std::optional<std::int32_t> code) {
  std::int32_t status = code.value_or(0);
  // The system keeps 8 bits of a status: 256 would read as success.
  if (status < 0 || status > 255) {
    runtime::log_line(text::format("[quit {:.3}] exit code {} is not a status (0 to 255): 1 instead", runtime::wall_s(), status));
    status = 1;
  }
  app.exit(status);
}

// The rows are static because the returned span only points at them and outlives this call.
std::span<const Command> window_commands() {
  static const Command rows[] = {
      {"open_settings", Runs::main,
       [](const model::AppHandle&, const calls::Args&) -> Outcome {
         return on_app([](const shell::App& app) { return commands::null_reply(show_small_window(app, "settings")); });
       }},
      {"page_size", Runs::main,
       [](const model::AppHandle&, const calls::Args& args) -> Outcome {
         auto width = args.number("width");
         if (!width) return std::unexpected(width.error());
         auto height = args.number("height");
         if (!height) return std::unexpected(height.error());
         // The lambda borrows width and height by reference, so it has to run before this row
         // returns.
         return on_app([&](const shell::App& app) -> Outcome {
           auto frame = page_size(app, *width, *height);
           if (!frame) return std::unexpected(frame.error());
           // The reply is an array in a fixed order: frame width, then frame height.
           json::Writer w;
           w.begin_array();
           w.number((*frame)[0]);
           w.number((*frame)[1]);
           w.end_array();
           return Output{JsonText{w.take()}};
         });
       }},
      {"js_log", Runs::main,
       [](const model::AppHandle&, const calls::Args& args) -> Outcome {
         auto line = args.text("line");
         if (!line) return std::unexpected(line.error());
         js_log(*line);
         return commands::null_reply();
       }},
      {"about_info", Runs::main,
       [](const model::AppHandle&, const calls::Args&) -> Outcome {
         json::Writer w;
         w.begin_object();
         w.key("version");
         w.string(startup::window_config::version);
         w.key("build");
         w.string(startup::window_config::build_text());
         w.end_object();
         return Output{JsonText{w.take()}};
       }},
      {"copy_text", Runs::main,
       [](const model::AppHandle&, const calls::Args& args) -> Outcome {
         auto text = args.text("text");
         if (!text) return std::unexpected(text.error());
         return on_app([&](const shell::App& app) { return value_reply(copy_text(app, std::move(*text))); });
       }},
      {"open_link", Runs::main,
       [](const model::AppHandle&, const calls::Args& args) -> Outcome {
         auto which = args.text("which");
         if (!which) return std::unexpected(which.error());
         return text_reply(open_link(*which));
       }},
      {"quit", Runs::main,
       [](const model::AppHandle&, const calls::Args& args) -> Outcome {
         // Two layers: an error is a code that could not be read and stops the quit, while an
         // empty optional goes on to quit as 0.
         auto code = args.optional_code("code");
         if (!code) return std::unexpected(code.error());
         return on_app([&](const shell::App& app) {
           quit(app, *code);
           return commands::null_reply();
         });
       }},
  };
  return rows;
}

}  // namespace tarvik::app::startup
