#include "tarvik/app/startup/window_config.hpp"

#include <charconv>
#include <cmath>

#include "tarvik/core/text.hpp"

namespace tarvik::app::window_config {

core::Result<SemanticVersion> parse_version(std::string_view text) {
  SemanticVersion v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::unexpected(core::text::format("{} is not a semantic version", text));
      ++at;
    }
    // No sign, no leading zero except "0" itself.
    if (at == end || *at < '0' || *at > '9' || (*at == '0' && at + 1 != end && at[1] >= '0' && at[1] <= '9')) {
      return std::unexpected(core::text::format("{} is not a semantic version", text));
    }
    auto [next, ec] = std::from_chars(at, end, *parts[i]);
    if (ec != std::errc()) return std::unexpected(core::text::format("{} is not a semantic version", text));
    at = next;
  }
  if (at != end) return std::unexpected(core::text::format("{} is not a semantic version", text));
  return v;
}

shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = "main";
  w.page = "index.html";
  w.title = std::string(product_name);
  w.width = 1100;
  w.height = 792;
  // The page's minimum; once the page reports its size the minimum grows by
  // the window's own frame.
  w.min_width = 1100;
  w.min_height = 760;
  w.visible = true;
  w.resizable = true;
  w.focused = true;
  w.decorated = true;
  w.always_on_top = false;
  w.drag_drop = true;
  // A click on an inactive window reaches the page as well as activating
  // the window: that is how GTK on X11 behaves, with nothing to switch on.
  return w;
}

std::vector<std::string> content_security_policy() {
  // No page has a form, a plugin object or a reason to move its base: a
  // markup string that slipped through as markup can redirect none of them.
  return {"default-src 'self'", "connect-src ipc:", "style-src 'self' 'unsafe-inline'",
          "base-uri 'none'",    "form-action 'none'", "object-src 'none'"};
}

shell::Icon window_icon() {
  constexpr std::uint32_t size = 1024;
  shell::Icon icon{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4, 0)};
  const double radius = 180;  // corner radius, px
  const double pi = std::acos(-1.0);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      double cx = x + 0.5, cy = y + 0.5;
      // Distance outside the rounded square (inset 64 px), for the corners.
      double dx = std::fmax(std::fmax(64 + radius - cx, cx - (size - 64 - radius)), 0.0);
      double dy = std::fmax(std::fmax(64 + radius - cy, cy - (size - 64 - radius)), 0.0);
      bool inside = cx >= 64 && cx <= size - 64 && cy >= 64 && cy <= size - 64 && dx * dx + dy * dy <= radius * radius;
      if (!inside) continue;
      std::uint8_t* p = &icon.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      p[0] = 24, p[1] = 26, p[2] = 33, p[3] = 255;
      // A waveform of 24 bars whose heights follow a decaying sine.
      if (cx >= 192 && cx < 832) {
        int bar = static_cast<int>((cx - 192) / (640.0 / 24));
        double bar_x = cx - 192 - bar * (640.0 / 24);
        double height = 60 + 260 * std::fabs(std::sin((bar + 0.5) * pi / 7.0)) * std::exp(-bar / 30.0);
        if (bar_x >= 4 && bar_x <= 640.0 / 24 - 4 && std::fabs(cy - 512) <= height / 2) {
          p[0] = 94, p[1] = 196, p[2] = 255;
        }
      }
    }
  }
  return icon;
}

core::Result<shell::ShellConfig> shell_config() {
  auto parsed = parse_version(version);
  if (!parsed) return std::unexpected(parsed.error());
  shell::ShellConfig c;
  c.product_name = std::string(product_name);
  c.version = std::string(version);
  c.identifier = std::string(identifier);
  c.windows = {main_window()};
  c.icon = window_icon();
  c.csp = content_security_policy();
  // Without a GPU (measured under Xvfb) compositing costs about 84 MB more
  // across the processes and starts no faster; the pages draw plain 2D.
  c.compositing = false;
  c.assets = shell::embedded_assets(pages());
  return c;
}

}  // namespace tarvik::app::window_config
