#include "tarvik/app/startup/window_config.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "tarvik/core/text.hpp"

namespace tarvik::app::startup::window_config {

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

std::string theme_start_script(std::string_view source, std::string_view choice) {
  constexpr std::string_view place = "__TARVIK_THEME_CHOICE__";
  const std::size_t at = source.rfind(place);
  if (at == std::string_view::npos) return {};
  std::string script(source.substr(0, at));
  script += nlohmann::json(std::string(choice)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  script += source.substr(at + place.size());
  return script;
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

core::Result<shell::ShellConfig> shell_config() {
  auto parsed = parse_version(version);
  if (!parsed) return std::unexpected(parsed.error());
  shell::ShellConfig c;
  c.product_name = std::string(product_name);
  c.version = std::string(version);
  c.identifier = std::string(identifier);
  c.windows = {main_window()};
  c.icon = window_icon();
  c.icon_name = std::string(icon_name);
  c.csp = content_security_policy();
  // Without a GPU (measured under Xvfb) compositing costs about 84 MB more
  // across the processes and starts no faster; the pages draw plain 2D.
  c.compositing = false;
  c.assets = shell::embedded_assets(pages());
  return c;
}

}  // namespace tarvik::app::startup::window_config
