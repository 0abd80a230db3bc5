#pragma once
// The application's own settings for the window shell, fixed at build time:
// product, version, the main window, the content-security policy, and the
// pages, scripts and style sheets compiled into the program (tarvik-app/ui).
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/app/model/product.hpp"
#include "tarvik/app/shell/config.hpp"
#include "tarvik/app/shell/embedded.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::startup::window_config {

inline constexpr std::string_view product_name = model::product::name;  // also the main window's title
inline constexpr std::string_view version = model::product::version;
inline constexpr std::string_view identifier = model::product::identifier;
// The themed icon's name: the desktop entry's Icon= and the window's icon
// name, installed as the hicolor icons drawn from `window_icon`.
inline constexpr std::string_view icon_name = model::product::desktop_id;
inline constexpr std::array<std::string_view, 3> bundle_icons = {"icons/icon.icns", "icons/icon.ico", "icons/icon.png"};

// The maker's addresses, by the words `open_link` takes.
inline constexpr std::string_view site_address = "https://halvane.app/";
inline constexpr std::string_view download_address = "https://halvane.app/download";
inline constexpr std::string_view mail_address = "mailto:hello@halvane.app";

// The script every page runs before its markup is read (ui/theme_start.js
// as `source`): the stored theme choice written in as a JSON string, so that
// the first paint is already in that theme. Empty when `source` has no
// place for the choice.
std::string theme_start_script(std::string_view source, std::string_view choice);

// The theme a page shows for a stored choice ("dark", "light", "system";
// anything else counts as "dark"), as theme_start.js resolves it:
// "system" follows whether the system prefers a dark appearance.
std::string shown_theme(std::string_view choice, bool system_dark);

// The background token (--bg) of a theme in the text of tokens.css, as
// written there ("#191714"); empty when the theme's rules or the token are
// missing.
std::string theme_background(std::string_view tokens_css, std::string_view theme);

// The sources' revision, `git describe --always --dirty` at build time;
// "unknown" when the sources were not a git checkout.
std::string_view build_text();

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

// "1.0.0" → {1, 0, 0}; anything else: "{} is not a semantic version".
core::Result<SemanticVersion> parse_version(std::string_view text);

// The one window the configuration defines: "main", "index.html", "Halvane",
// 1100 × 792 with a minimum of 1100 × 760, files dropped reaching the page.
shell::WindowConfig main_window();

// Six directives, in order: "default-src 'self'", "connect-src ipc:" (the
// shell adds its IPC origin), "style-src 'self' 'unsafe-inline'" (the shell
// adds each page load's style nonce), "base-uri 'none'", "form-action 'none'"
// and "object-src 'none'".
std::vector<std::string> content_security_policy();

// The pages of tarvik-app/ui, each one Brotli stream, keyed "/index.html".
std::span<const shell::EmbeddedFile> pages();

// The default window icon, 1024 × 1024 RGBA (4,194,304 bytes): a waveform
// on a rounded square, drawn here rather than stored; the installed icons
// are this drawing scaled down.
shell::Icon window_icon();

// Everything above as the shell takes it. Fails only on a version that is
// not a semantic version.
core::Result<shell::ShellConfig> shell_config();

}  // namespace tarvik::app::startup::window_config
