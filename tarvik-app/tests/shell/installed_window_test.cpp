// The program installed as a Linux desktop installs it: `cmake --install`
// into a fresh prefix, the desktop entry and the AppStream metainfo passed by
// their validators (desktop-file-validate, appstreamcli validate --no-net),
// the hicolor icons the window's own drawing scaled down, and the installed
// program started as its desktop entry starts it, on a private Xvfb: its
// window (class as the entry says) shows a file named at start and SIGTERM
// ends it with 0. A missing tool or Xvfb fails the case.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.hpp"
#include "referee.hpp"
#include "tarvik/app/startup/window_config.hpp"
#include "x_session.hpp"

// Last: X11's macros (None, Status) would reach GoogleTest's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace config = tarvik::app::startup::window_config;

struct Ran {
  int status = -1;
  std::string output;
};
Ran shell(const std::string& command) {
  auto ran = tarvik::test::read_command_checked("timeout 120 " + command + " 2>&1");
  return Ran{ran.status, std::move(ran.output)};
}

// The [Desktop Entry] group's keys.
std::map<std::string, std::string> entry_keys(const fs::path& file) {
  std::map<std::string, std::string> keys;
  std::ifstream in(file);
  std::string group;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[")) group = line;
    const auto eq = line.find('=');
    if (group == "[Desktop Entry]" && eq != std::string::npos && !line.starts_with("#")) {
      keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return keys;
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string p; std::getline(in, p, by);) {
    if (!p.empty()) parts.push_back(p);
  }
  return parts;
}

// The images of a window's _NET_WM_ICON by their width (square, ARGB words),
// as a task bar reads them.
std::map<long, std::vector<unsigned long>> window_icons(const std::string& display_name, unsigned long window) {
  std::map<long, std::vector<unsigned long>> icons;
  Display* display = xsession::open_display(display_name);
  if (display == nullptr) return icons;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, "_NET_WM_ICON", False);
  if (XGetWindowProperty(display, window, property, 0, 1 << 24, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32) {
    const auto* words = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long at = 0; at + 2 <= count;) {
      const unsigned long w = words[at], h = words[at + 1];
      if (w != h || w == 0 || at + 2 + w * h > count) break;
      icons[static_cast<long>(w)].assign(words + at + 2, words + at + 2 + w * h);
      at += 2 + w * h;
    }
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(display);
  return icons;
}

bool listed_in(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(InstalledProgram, InstallsValidatesStartsWithAFileAndQuitsOnSigterm) {
  tarvik::test::TempDir dir;
  const fs::path prefix = dir.path / "prefix with space";
  const Ran installed = shell("'" + std::string(TARVIK_CMAKE) + "' --install '" + std::string(TARVIK_BUILD_DIR) +
                              "' --prefix '" + prefix.string() + "'");
  ASSERT_EQ(installed.status, 0) << installed.output;

  // The program, reached through bin/, beside its web-process extension.
  const fs::path bin = prefix / "bin" / "tarvik-app";
  ASSERT_TRUE(fs::is_symlink(bin)) << installed.output;
  const fs::path real = fs::canonical(bin);
  EXPECT_TRUE(fs::is_regular_file(real.parent_path() / "web-extension" / "libtarvik_web_extension.so")) << real;

  const std::string id(config::icon_name);
  const fs::path desktop = prefix / "share" / "applications" / (id + ".desktop");
  const fs::path metainfo = prefix / "share" / "metainfo" / (id + ".metainfo.xml");
  ASSERT_TRUE(fs::is_regular_file(desktop)) << installed.output;
  ASSERT_TRUE(fs::is_regular_file(metainfo)) << installed.output;

  // Both validators, as a distribution's packaging runs them: silent and 0.
  const Ran entry_check = shell("desktop-file-validate '" + desktop.string() + "'");
  EXPECT_EQ(entry_check.status, 0) << entry_check.output;
  EXPECT_EQ(entry_check.output, "");
  const Ran meta_check = shell("appstreamcli validate --no-net '" + metainfo.string() + "'");
  EXPECT_EQ(meta_check.status, 0) << meta_check.output;
  EXPECT_NE(meta_check.output.find("Validation was successful"), std::string::npos) << meta_check.output;

  // The entry's words: the window's class and icon name, the files it reads.
  auto keys = entry_keys(desktop);
  EXPECT_EQ(keys["Name"], "Halvane");
  EXPECT_EQ(keys["Exec"], "tarvik-app %F");
  EXPECT_EQ(keys["Icon"], id);
  EXPECT_EQ(keys["StartupWMClass"], "Halvane");
  const auto categories = split(keys["Categories"], ';');
  EXPECT_TRUE(listed_in(categories, "AudioVideo") && listed_in(categories, "Audio")) << keys["Categories"];
  const auto types = split(keys["MimeType"], ';');
  // What it can master, and never MP3: an MP3 opened from a file manager
  // would only be refused as a track.
  const std::pair<const char*, bool> offered[] = {
      {"audio/x-wav", true}, {"audio/x-aiff", true}, {"audio/flac", true}, {"audio/mpeg", false}, {"audio/mp3", false}};
  for (const auto& [type, listed] : offered) {
    EXPECT_EQ(listed_in(types, type), listed) << type << " in " << keys["MimeType"];
  }
  auto shell_config = config::shell_config();
  ASSERT_TRUE(shell_config.has_value());
  EXPECT_EQ(shell_config->icon_name, keys["Icon"]);
  std::ifstream meta_in(metainfo);
  const std::string meta((std::istreambuf_iterator<char>(meta_in)), std::istreambuf_iterator<char>());
  EXPECT_NE(meta.find("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"), std::string::npos) << meta;
  EXPECT_NE(meta.find("<content_rating type=\"oars-1.1\"/>"), std::string::npos) << meta;
  EXPECT_EQ(meta.find("<screenshot"), std::string::npos) << meta;
  EXPECT_EQ(meta.find("<mediatype>audio/mpeg</mediatype>"), std::string::npos) << meta;
  EXPECT_NE(meta.find("<mediatype>audio/flac</mediatype>"), std::string::npos) << meta;

  // Every icon its size, and the 256 px one the window's drawing averaged
  // over 4 × 4 blocks (an independent reduction), within 2 of 255 per value.
  const auto drawn = config::window_icon();
  for (const int n : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    const std::string size = std::to_string(n) + "x" + std::to_string(n);
    const fs::path png = prefix / "share" / "icons" / "hicolor" / size / "apps" / (id + ".png");
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), &error);
    ASSERT_NE(image, nullptr) << png << ": " << (error != nullptr ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(image), n);
    EXPECT_EQ(gdk_pixbuf_get_height(image), n);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(image));
    if (n == 256) {
      const guchar* px = gdk_pixbuf_get_pixels(image);
      const int stride = gdk_pixbuf_get_rowstride(image);
      int worst = 0;
      for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
          double sum[4] = {0, 0, 0, 0};  // alpha-weighted colour, alpha
          for (int dy = 0; dy < 4; ++dy) {
            for (int dx = 0; dx < 4; ++dx) {
              const std::uint8_t* s = &drawn.rgba[((static_cast<std::size_t>(y) * 4 + dy) * 1024 + x * 4 + dx) * 4];
              for (int k = 0; k < 3; ++k) sum[k] += s[k] * s[3];
              sum[3] += s[3];
            }
          }
          const guchar* got = px + y * stride + x * 4;
          const double alpha = sum[3] / 16;
          worst = std::max(worst, std::abs(got[3] - static_cast<int>(std::lround(alpha))));
          if (alpha >= 32) {  // colour is meaningless where nearly nothing shows
            for (int k = 0; k < 3; ++k) {
              worst = std::max(worst, std::abs(got[k] - static_cast<int>(std::lround(sum[k] / sum[3]))));
            }
          }
        }
      }
      EXPECT_LE(worst, 2) << "the 256 px icon is not the window's drawing";
    }
    g_object_unref(image);
  }

  // The installed program as the entry starts it (Exec=tarvik-app %F,
  // found on PATH), the icon theme reaching the installed icons.
  const fs::path wav = dir.path / "a track.wav";
  tarvik::test::run_tool("sox -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 0.5 sine 440");
  xsession::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb could not start";
  const char* path = std::getenv("PATH");
  const std::vector<std::string> env = {"DISPLAY=" + x.display(), "GDK_BACKEND=x11", "NO_AT_BRIDGE=1",
                                        "GSETTINGS_BACKEND=memory",
                                        "PATH=" + (prefix / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                                        "XDG_DATA_DIRS=" + (prefix / "share").string() + ":/usr/share",
                                        "XDG_CONFIG_HOME=" + (dir.path / "config").string(),
                                        "XDG_DATA_HOME=" + (dir.path / "data").string(),
                                        "XDG_CACHE_HOME=" + (dir.path / "cache").string(), "TARVIK_AUTOTEST",
                                        "TARVIK_SETTINGS", "TARVIK_JOBS"};
  // Exec's program word through PATH, as a desktop's launcher resolves it.
  const Ran which = shell("env PATH='" + (prefix / "bin").string() + "' /bin/sh -c 'command -v " + split(keys["Exec"], ' ')[0] + "'");
  ASSERT_EQ(which.output, bin.string() + "\n");
  xsession::Program run({bin.string(), wav.string()}, env);
  auto window = xsession::wait_for_window(x.display(), "Halvane", 30s);
  ASSERT_TRUE(window.has_value()) << "no window titled Halvane: " << run.output();
  EXPECT_EQ(window->res_class, keys["StartupWMClass"]);
  EXPECT_TRUE(run.wait_for_output(" ms, 0 flagged", 20s)) << run.output();
  EXPECT_NE(run.output().find("] 1 file(s) probed in "), std::string::npos) << run.output();
  // The window shows the installed icon: each size it offers is that size's
  // PNG, pixel for pixel.
  const auto icons = window_icons(x.display(), window->id);
  EXPECT_FALSE(icons.empty()) << "no _NET_WM_ICON";
  for (const auto& [n, argb] : icons) {
    const std::string size = std::to_string(n) + "x" + std::to_string(n);
    const fs::path png = prefix / "share" / "icons" / "hicolor" / size / "apps" / (id + ".png");
    GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    ASSERT_NE(image, nullptr) << "the window offers a " << size << " icon the theme does not hold";
    std::size_t differ = 0;
    for (long y = 0; y < n; ++y) {
      for (long xx = 0; xx < n; ++xx) {
        const guchar* p = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) + xx * 4;
        const unsigned long want = static_cast<unsigned long>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
        if ((argb[static_cast<std::size_t>(y * n + xx)] & 0xffffffffUL) != want) ++differ;
      }
    }
    EXPECT_EQ(differ, 0u) << size;
    g_object_unref(image);
  }
  // The extension was found where it was installed.
  EXPECT_EQ(run.output().find("no web-process extension"), std::string::npos) << run.output();
  ASSERT_TRUE(run.signal(SIGTERM));
  const auto status = run.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM: " << run.output();
  EXPECT_EQ(*status, 0) << run.output();
}

}  // namespace
