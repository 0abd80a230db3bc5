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

std::string shown_theme(std::string_view choice, bool system_dark) {
  if (choice == "light") return "light";
  if (choice == "system" && !system_dark) return "light";
  return "dark";
}

std::string theme_background(std::string_view tokens_css, std::string_view theme) {
  const std::string selector = core::text::format(":root[data-theme=\"{}\"]", theme);
  const std::size_t rule = tokens_css.find(selector);
  if (rule == std::string_view::npos) return {};
  const std::size_t open = tokens_css.find('{', rule);
  const std::size_t close = open == std::string_view::npos ? open : tokens_css.find('}', open);
  if (close == std::string_view::npos) return {};
  const std::string_view block = tokens_css.substr(open + 1, close - open - 1);
  constexpr std::string_view token = "--bg:";
  const std::size_t at = block.find(token);
  if (at == std::string_view::npos) return {};
  std::size_t from = at + token.size();
  while (from < block.size() && block[from] == ' ') ++from;
  const std::size_t end = block.find(';', from);
  if (end == std::string_view::npos) return {};
  std::string value(block.substr(from, end - from));
  // Only a plain hex colour: anything else (a var(), a function) is not
  // what GDK would draw the same.
  const bool hex = (value.size() == 7 || value.size() == 4) && value[0] == '#' &&
                   value.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
  return hex ? value : std::string();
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
  // across the processes and starts no faster; the pages draw plain 2D. Nor
  // does it draw a key sooner on two loaded cores: a key into a plain text
  // field reached the screen in about 0.7 s with it against about 30 ms
  // without, every frame being composited in software.
  c.compositing = false;
  c.assets = shell::embedded_assets(pages());
  return c;
}

}  // namespace tarvik::app::startup::window_config
