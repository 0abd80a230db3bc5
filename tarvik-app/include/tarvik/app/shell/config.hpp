#pragma once
// What the window shell is built from: the product's settings, the windows
// the configuration defines, the content-security policy and the pages.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::app::shell {

struct WindowConfig {
  std::string label;
  std::string page;   // "index.html": served as "/index.html"
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  std::optional<double> min_width;  // logical pixels; none: no minimum
  std::optional<double> min_height;
  std::optional<double> x;  // logical position; none: the system places it
  std::optional<double> y;
  bool visible = true;
  bool resizable = true;
  bool focused = true;
  bool decorated = true;
  bool always_on_top = false;
  // Files dropped on the window reach the page as shell:drag-* events. The
  // web view's own drop is refused either way.
  bool drag_drop = true;
  // The menu bar above the page, when the application has a menu. Off for a
  // small window: its page then fills the whole inner size, and the own
  // items' accelerators still act in it.
  bool menu_bar = true;
};

// A page, script or style sheet: its bytes and MIME type.
struct Asset {
  std::string bytes;
  std::string mime;
};

// Key ("/index.html") → the asset, or none when there is no such file.
using AssetLookup = std::function<std::optional<Asset>(std::string_view key)>;

// An image as straight RGBA bytes, row by row.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;  // built when the event loop starts
  std::optional<Icon> icon;            // every window's icon; ignored when malformed
  // The themed icon every window names, used instead of `icon` when the
  // desktop's icon theme holds it (the program installed); empty: none.
  std::string icon_name;
  // The policy's directives, joined with "; " when served. The shell adds the
  // per-load style nonce to "style-src" and its IPC origin to "connect-src";
  // a page's style block carries __SHELL_STYLE_NONCE__ where the nonce goes.
  std::vector<std::string> csp;
  // GPU-style compositing in the web view (software GL under Xvfb); off saves
  // memory.
  bool compositing = true;
  // How byte replies reach a page: mapped shared memory handed over by the
  // shell's web-process extension (a 14 MB reply at 600-1100 MB/s measured),
  // or a fetch from the loopback endpoint (170-210 MB/s). Without the
  // extension beside the program the loopback route is used.
  enum class ByteRoute { shared_memory, loopback };
  ByteRoute byte_route = ByteRoute::shared_memory;
  AssetLookup assets;
  // A script of the application's own, run at the start of every page of
  // its own, after the bridge and before the markup is read; asked for as
  // each window is built. None (or empty): nothing more is run.
  std::function<std::string()> page_start_script;
  // The colour of a page that has not painted yet: the web view's background
  // and its window's, asked for as each window is built and again on
  // App::repaint_backgrounds. Given whether the system prefers a dark
  // appearance (as the web view decides prefers-color-scheme); a colour GDK
  // parses ("#191714"). None, or an empty or unparsable text: GTK's window
  // and WebKit's white.
  std::function<std::string(bool system_dark)> page_background;
};

// MIME type by the key's extension ("text/html; charset=utf-8" for ".html").
std::string mime_for(std::string_view key);

}  // namespace tarvik::app::shell
