// What a person sees of the real program: root-window grabs of its windows
// under a private Xvfb, with GTK's defaults (the desktop's animations on),
// judged by the page's own colours (the theme's background token at a known
// point, the top bar, the brand word's ink, a floor on distinct colours). A
// page that never painted is one flat colour of GTK's and fails; the DOM
// alone can be perfect over it. The program is driven as a person drives
// it: clicks and keys through XTest, the page's log read for where it is.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_run.hpp"
#include "referee.hpp"
#include "tarvik/app/selftest/page_picture.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pp = tarvik::app::selftest::page_picture;


std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

pp::Palette palette(const std::string& theme) {
  auto p = pp::palette_of(read_file(fs::path(TARVIK_SOURCE_DIR) / "tarvik-app/ui/tokens.css"), theme);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error());
  return p.value_or(pp::Palette{});
}

std::string joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const std::string& p : problems) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// The real program on its own display, with a fresh home (GTK's defaults: the
// animations on, the light system theme) and a settings file of the test's.
struct Halvane {
  xsession::Xvfb x;
  tarvik::test::TempDir dir;
  std::unique_ptr<xsession::Program> run;
  int page_height = 0;  // the main page's, below the menu bar
  std::chrono::steady_clock::time_point started;  // the program's start (its display already up)

  // `theme_json`: what the settings file holds for "theme" (none: no file).
  Halvane(const std::string& theme_json, const std::vector<std::string>& args,
          const std::vector<std::string>& more_env = {}) {
    fs::create_directories(dir.path / "home");
    // What the program and its web processes leave in a temporary folder
    // (the sound server's client folder, say) goes with the test's folder.
    fs::create_directories(dir.path / "tmp");
    const fs::path settings = dir.path / "settings.json";
    if (!theme_json.empty()) std::ofstream(settings) << "{\"theme\": " << theme_json << "}\n";
    std::vector<std::string> argv = {tarvik::test::app_program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"DISPLAY=" + x.display(), "HOME=" + (dir.path / "home").string(),
                                    "XDG_CONFIG_HOME", "GDK_BACKEND=x11", "NO_AT_BRIDGE=1",
                                    "GSETTINGS_BACKEND=memory", "TARVIK_AUTOTEST", "TARVIK_JOBS=1",
                                    "TARVIK_SETTINGS=" + settings.string(), "TMPDIR=" + (dir.path / "tmp").string()};
    env.insert(env.end(), more_env.begin(), more_env.end());
    started = std::chrono::steady_clock::now();
    run = std::make_unique<xsession::Program>(argv, env);
  }

  // The main window, once the program has said how tall its page is.
  std::optional<xsession::XWindow> main_window() {
    if (!run->wait_for_output(" in a window of ", 90s)) return std::nullopt;
    std::smatch m;
    static const std::regex page(R"(the page is (\d+) × (\d+) in a window of)");
    if (!std::regex_search(run->output(), m, page)) return std::nullopt;
    page_height = std::stoi(m[2]);
    return xsession::wait_for_window(x.display(), "Halvane", 30s);
  }

  // The window as the X server has it now (after a resize, say).
  std::optional<xsession::XWindow> window(const std::string& name) {
    return xsession::wait_for_window(x.display(), name, 30s);
  }

  pp::PageArea page_of(const xsession::XWindow& w, pp::PageKind kind) const {
    const int h = kind == pp::PageKind::main ? page_height : w.height;
    return pp::PageArea{w.x, w.y + w.height - h, w.width, h};
  }

  // Grabs the screen until the window's page shows the theme, within the
  // bound; the last grab's problems otherwise (empty when it showed).
  std::vector<std::string> painted(const std::string& name, pp::PageKind kind, const std::string& theme,
                                   std::chrono::milliseconds bound = 60s) {
    const pp::Palette colours = palette(theme);
    const std::size_t floor = kind == pp::PageKind::main ? 64 : 24;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::vector<std::string> problems = {"the window " + name + " is not on the screen"};
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto w = xsession::wait_for_window(x.display(), name, 1s)) {
        problems = pp::judge(xsession::grab_root(x.display()), page_of(*w, kind), kind, colours, floor);
        if (problems.empty()) return problems;
      }
      std::this_thread::sleep_for(100ms);
    }
    return problems;
  }

  // Waits for a window to leave the screen.
  bool gone(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      bool there = false;
      for (const xsession::XWindow& w : xsession::windows_on(x.display())) there = there || w.name == name;
      if (!there) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // A click at a point of the main page, in the page's own pixels.
  void click_page(const xsession::XWindow& w, int x_in_page, int y_in_page) {
    const pp::PageArea page = page_of(w, pp::PageKind::main);
    xsession::click_at(x.display(), page.x + x_in_page, page.y + y_in_page);
  }

  int quit() {
    run->signal(SIGTERM);
    return run->wait_exit(60s).value_or(-1);
  }
};

fs::path mix_in(const fs::path& folder) {
  const fs::path mix = folder / "mix.wav";
  tarvik::test::run_tool("sox -n -r 44100 -c 2 -b 16 '" + mix.string() +
                         "' synth 5 pinknoise tremolo 2 60 vol 0.3 2>&1");
  return mix;
}

// Each view of the main window, Settings and About, in the theme the settings
// file starts with; then the theme changed in Settings both ways while the
// main window shows the Export view; then the window at its minimum and back.
void every_view(const std::string& start, const std::string& other) {
  tarvik::test::TempDir inputs;
  const fs::path mix = mix_in(inputs.path);
  ASSERT_TRUE(fs::exists(mix));
  Halvane app("\"" + start + "\"", {mix.string()});
  auto main = app.main_window();
  ASSERT_TRUE(main.has_value()) << app.run->output();
  ASSERT_TRUE(app.run->wait_for_output("focused track: 1 mix.wav", 90s)) << app.run->output();
  EXPECT_EQ(joined(app.painted("Halvane", pp::PageKind::main, start)), "") << "Tracks, " << start;

  // A profile from the drop-down (its first), then «make the masters».
  app.click_page(*main, 917, 156);
  std::this_thread::sleep_for(1500ms);
  xsession::press_keys(app.x.display(), main->id, {"Down", "Return"});
  ASSERT_TRUE(app.run->wait_for_output("[profile streaming]", 30s)) << app.run->output();
  std::this_thread::sleep_for(1s);
  // «make the masters» stands at the right of the 64 px bottom bar.
  app.click_page(*main, main->width - 87, app.page_height - 32);
  ASSERT_TRUE(app.run->wait_for_output("view: tracks → sound", 180s)) << app.run->output();
  EXPECT_EQ(joined(app.painted("Halvane", pp::PageKind::main, start)), "") << "Sound after a make, " << start;

  xsession::press_keys(app.x.display(), main->id, {"Control_L+3"});
  ASSERT_TRUE(app.run->wait_for_output("view: sound → release", 30s)) << app.run->output();
  EXPECT_EQ(joined(app.painted("Halvane", pp::PageKind::main, start)), "") << "Export, " << start;

  xsession::press_keys(app.x.display(), main->id, {"Control_L+comma"});
  auto settings = app.window("Settings");
  ASSERT_TRUE(settings.has_value()) << app.run->output();
  EXPECT_EQ(joined(app.painted("Settings", pp::PageKind::small, start)), "") << "Settings, " << start;

  // Settings' own buttons: the other theme, then the computer's (light under
  // GTK's defaults). Both windows follow, and paint.
  struct Choice {
    int x;
    std::string shows;
  };
  for (const Choice& c : {Choice{start == "light" ? 36 : 94, other}, Choice{154, "light"}}) {
    xsession::click_at(app.x.display(), settings->x + c.x, settings->y + 51);
    EXPECT_EQ(joined(app.painted("Settings", pp::PageKind::small, c.shows)), "") << "Settings → " << c.shows;
    EXPECT_EQ(joined(app.painted("Halvane", pp::PageKind::main, c.shows)), "") << "Export → " << c.shows;
  }
  EXPECT_TRUE(xsession::send_delete(app.x.display(), settings->id));
  ASSERT_TRUE(app.gone("Settings")) << app.run->output();

  // About, from the application menu's first item.
  std::this_thread::sleep_for(500ms);
  xsession::click_at(app.x.display(), main->x + 35, main->y + 12);
  std::this_thread::sleep_for(1s);
  xsession::press_keys(app.x.display(), main->id, {"Down", "Return"});
  ASSERT_TRUE(app.window("About Halvane").has_value()) << app.run->output();
  EXPECT_EQ(joined(app.painted("About Halvane", pp::PageKind::small, "light")), "") << "About";
  if (auto about = app.window("About Halvane")) xsession::send_delete(app.x.display(), about->id);

  // The window at its minimum and back: the page paints at each size.
  for (auto [w, h] : {std::pair{1100, main->height - 7}, std::pair{1400, 900}, std::pair{main->width, main->height}}) {
    xsession::resize_window(app.x.display(), main->id, w, h);
    std::this_thread::sleep_for(1s);
    app.page_height = h - (main->height - app.page_height);
    EXPECT_EQ(joined(app.painted("Halvane", pp::PageKind::main, "light")), "") << "resized to " << w << " × " << h;
    main->height = h;
  }
  EXPECT_EQ(app.quit(), 0) << app.run->output();
}

TEST(PaintWindow, LightThemeEveryViewSettingsAboutAndBothChanges) { every_view("light", "dark"); }

TEST(PaintWindow, DarkThemeEveryViewSettingsAboutAndBothChanges) { every_view("dark", "light"); }

// A theme the settings file holds that the program does not know: the
// default, which follows the computer (light here), and the page paints.
TEST(PaintWindow, AnUnknownStoredThemeFollowsTheComputer) {
  Halvane app("\"purple\"", {});
  ASSERT_TRUE(app.main_window().has_value()) << app.run->output();
  EXPECT_EQ(joined(app.painted("Halvane", pp::PageKind::main, "light")), "");
  EXPECT_EQ(app.quit(), 0) << app.run->output();
}

// WebKit's own switches that take its compositing away: the program starts,
// draws and quits with 0 on SIGTERM with each.
TEST(PaintWindow, WithoutWebKitsCompositingItDrawsAndQuits) {
  for (const char* variable : {"WEBKIT_DISABLE_COMPOSITING_MODE=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1"}) {
    Halvane app("\"system\"", {}, {variable});
    ASSERT_TRUE(app.main_window().has_value()) << variable << "\n" << app.run->output();
    EXPECT_EQ(joined(app.painted("Halvane", pp::PageKind::main, "light")), "") << variable;
    // Long enough for a page's late work (its theme, its first readouts) to run.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(app.quit(), 0) << variable << "\n" << app.run->output();
  }
}

// What a grab of the page area shows before the page has painted, when that
// is wrong: one colour over most of the page that is not the theme's
// background (WebKit's white, GTK's window, black). The page's background,
// or any part of the page drawn over it, is what a person may see.
std::optional<std::string> blank_field(const pp::Picture& picture, const pp::PageArea& page, pp::Rgb background) {
  std::map<std::uint32_t, std::size_t> counts;
  std::size_t total = 0;
  for (int y = page.y; y < std::min(page.y + page.height, picture.height); y += 4) {
    for (int x = page.x; x < std::min(page.x + page.width, picture.width); x += 4) {
      const pp::Rgb c = picture.at(x, y);
      ++counts[static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.b];
      ++total;
    }
  }
  if (total == 0) return "the page area is not in the grab";
  const auto top = std::max_element(counts.begin(), counts.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
  const pp::Rgb c{static_cast<std::uint8_t>(top->first >> 16), static_cast<std::uint8_t>(top->first >> 8),
                  static_cast<std::uint8_t>(top->first)};
  const int gap = std::max({std::abs(c.r - background.r), std::abs(c.g - background.g), std::abs(c.b - background.b)});
  const double share = static_cast<double>(top->second) / static_cast<double>(total);
  if (share < 0.9 || gap <= 2) return std::nullopt;
  char said[96];
  std::snprintf(said, sizeof said, "#%02X%02X%02X over %.0f %% of the page, not its background #%02X%02X%02X", c.r,
                c.g, c.b, share * 100, background.r, background.g, background.b);
  return std::string(said);
}

// Grabs the window named `name` every 20 ms from its map, for at most a
// minute from `started`, until `look` says a grab shows its page; `look` is
// given the grab, the page area (the window less GTK's menu bar: the page's
// height is said only after its first lines) and the time since `started`.
// While there is no window, `wait` pauses and says whether to go on.
void grab_until_page(const std::string& display, const std::string& name, std::chrono::steady_clock::time_point started,
                     const std::function<bool()>& wait,
                     const std::function<bool(const pp::Picture&, const pp::PageArea&, double)>& look) {
  while (std::chrono::steady_clock::now() - started < 60s) {
    std::optional<xsession::XWindow> w;
    for (const xsession::XWindow& c : xsession::windows_on(display)) {
      if (c.name == name) w = c;
    }
    if (!w) {
      if (!wait()) return;
      continue;
    }
    const pp::Picture picture = xsession::grab_area(display, w->x, w->y, w->width, w->height);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (picture.width == 0) continue;
    if (look(picture, pp::PageArea{0, 25, w->width, w->height - 25}, ms)) return;
    std::this_thread::sleep_for(20ms);
  }
}

struct FirstPaint {
  double ms = -1;                   // the program's start to the first grab that shows the page
  double with_display_ms = -1;      // the same from before its display was started
  std::vector<std::string> blank;   // the grabs between the map and then that showed no page
  int grabs = 0;
};

// One start in a theme ("dark" or "light" stored), grabbing the window from
// its map until a grab shows the page; a pause between grabs leaves the
// shared cores to the program (a frame of the old white lasted about 1 s).
FirstPaint first_paint(const std::string& theme, const std::vector<std::string>& env) {
  FirstPaint out;
  auto before_display = std::chrono::steady_clock::now();
  auto started = std::make_unique<Halvane>("\"" + theme + "\"", std::vector<std::string>{}, env);
  // Once more when its own display did not come up within Xvfb's bound, as
  // for the bare shell's probe below: a start without a display is no sample.
  if (started->x.display().empty()) {
    before_display = std::chrono::steady_clock::now();
    started = std::make_unique<Halvane>("\"" + theme + "\"", std::vector<std::string>{}, env);
  }
  Halvane& app = *started;
  const pp::Palette colours = palette(theme);
  const auto since = [](auto from) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
  };
  const auto no_window = [] {
    std::this_thread::sleep_for(5ms);
    return true;
  };
  grab_until_page(app.x.display(), "Halvane", app.started, no_window,
                  [&](const pp::Picture& picture, const pp::PageArea& page, double ms) {
    const double with_display = since(before_display);
    ++out.grabs;
    if (pp::judge(picture, page, pp::PageKind::main, colours, 64).empty()) {
      out.ms = ms;
      out.with_display_ms = with_display;
      return true;
    }
    if (auto field = blank_field(picture, page, colours.background)) {
      out.blank.push_back(std::to_string(static_cast<int>(ms)) + " ms: " + *field);
    }
    return false;
  });
  EXPECT_GT(out.ms, 0) << theme << "\n" << app.run->output();
  EXPECT_TRUE(app.main_window().has_value()) << app.run->output();
  EXPECT_EQ(app.page_height, 767) << "the menu bar is not 25 px: the first-paint area above was wrong";
  EXPECT_EQ(app.quit(), 0);
  return out;
}

// Whether a grab of the bare shell's probe window shows its page
// (shell_probe/pages/index.html): its own background at the same point the
// program's page is judged, the ink of its green line of text, and the
// antialiased edges of its words. GTK's window, WebKit's white or a page
// without its words fails.
std::vector<std::string> probe_page_problems(const pp::Picture& picture, const pp::PageArea& page) {
  constexpr pp::Rgb background{10, 120, 200}, styled_ink{0, 200, 0};
  const auto gap = [](pp::Rgb a, pp::Rgb b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
  };
  std::vector<std::string> problems;
  if (page.y + 60 > picture.height || page.width < 120) return {"the page area is not in the grab"};
  if (gap(picture.at(page.x + 4, page.y + 48), background) > 2) problems.push_back("not the probe's background");
  int ink = 0;
  for (int y = page.y; y < std::min(page.y + 80, picture.height); ++y) {
    for (int x = page.x; x < std::min(page.x + 400, picture.width); ++x) ink += gap(picture.at(x, y), styled_ink) <= 6;
  }
  if (ink < 8) problems.push_back("the green line's ink is not drawn");
  if (pp::distinct_colours(picture, page) < 24) problems.push_back("fewer than 24 distinct colours");
  return problems;
}

struct BarePaint {
  double grab_ms = -1;        // the probe's start to the first grab that shows its page
  double first_draw_ms = -1;  // the probe's own figure: its start to the page's report of two frames
};

// The bare shell's probe (`startup`, compositing off) measured as the program
// is above: started on a display that is already up, its window grabbed from
// its map until a grab shows its page. The probe runs as its supervisor would
// run it (a home of its own, its start time given) and ends itself half a
// second after its page reports two frames; its own figure of that report is
// kept beside the grab's.
BarePaint bare_first_paint() {
  BarePaint out;
  auto x = std::make_unique<xsession::Xvfb>();
  // Once more when the display did not come up within Xvfb's bound.
  if (x->display().empty()) x = std::make_unique<xsession::Xvfb>();
  EXPECT_FALSE(x->display().empty()) << "no display for the bare shell";
  if (x->display().empty()) return out;
  tarvik::test::TempDir dir;
  for (const char* sub : {"data", "cache", "config", "tmp"}) fs::create_directories(dir.path / sub);
  const auto started = std::chrono::steady_clock::now();
  const auto t0 = std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count();
  xsession::Program probe({std::string(TARVIK_BUILD_DIR) + "/tarvik-app/tarvik_shell_probe", "startup",
                           "--compositing=off"},
                          {"DISPLAY=" + x->display(), "GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory",
                           "TARVIK_PROBE_CHILD=1", "TARVIK_PROBE_T0=" + std::to_string(t0),
                           "HOME=" + dir.path.string(), "XDG_DATA_HOME=" + (dir.path / "data").string(),
                           "XDG_CACHE_HOME=" + (dir.path / "cache").string(),
                           "XDG_CONFIG_HOME=" + (dir.path / "config").string(), "TMPDIR=" + (dir.path / "tmp").string()});
  std::vector<std::string> last = {"the probe's window never came"};
  grab_until_page(x->display(), "main", started, [&] { return !probe.wait_exit(5ms); },
                  [&](const pp::Picture& picture, const pp::PageArea& page, double ms) {
    last = probe_page_problems(picture, page);
    if (!last.empty()) return false;
    out.grab_ms = ms;
    return true;
  });
  const std::optional<int> status = probe.wait_exit(60s);
  EXPECT_EQ(status.value_or(-1), 0) << probe.output();
  EXPECT_GT(out.grab_ms, 0) << "no grab showed the probe's page: " << joined(last) << "\n" << probe.output();
  static const std::regex measured(R"(measure first-draw-ms ([0-9.]+))");
  std::smatch m;
  if (std::regex_search(probe.output(), m, measured)) out.first_draw_ms = std::stod(m[1]);
  return out;
}

// From the program's start to the first grab that shows the page, in each
// theme (the dark one under GTK's dark theme too), beside the bare shell's
// first draw (its probe) in the same rounds; and no grab between the
// window's map and that first paint shows a field of white, of GTK's window
// or of anything else that is not the page's own background. The times are
// printed for the record, with a loose guard: the machine is shared.
TEST(PaintWindow, FirstPaintBesideTheBareShell) {
  struct Theme {
    std::string name;
    std::vector<std::string> env;
    std::vector<double> ms, with_display_ms;
  };
  std::vector<Theme> themes = {{"light", {}, {}, {}}, {"dark", {"GTK_THEME=Adwaita:dark"}, {}, {}}};
  std::vector<double> bare, bare_reported;
  for (int round = 0; round < 3; ++round) {
    for (Theme& t : themes) {
      const FirstPaint paint = first_paint(t.name, t.env);
      EXPECT_EQ(joined(paint.blank), "") << t.name << ", round " << round << ": " << paint.blank.size() << " of "
                                         << paint.grabs << " grabs before the first paint showed no page";
      t.ms.push_back(paint.ms);
      t.with_display_ms.push_back(paint.with_display_ms);
    }
    const BarePaint shell = bare_first_paint();
    bare.push_back(shell.grab_ms);
    bare_reported.push_back(shell.first_draw_ms);
  }
  // A start that never painted (-1, failed above) is no time: it would pull
  // the median down.
  const auto median = [](std::vector<double> v) {
    std::erase_if(v, [](double ms) { return !(ms > 0); });
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
  };
  for (const Theme& t : themes) {
    std::printf("first paint, %s (the program's start to a grab that shows the page, animations on): %.0f ms "
                "(%.0f ms from before its display started); the bare shell's, measured the same way, %.0f ms; "
                "ratio %.2f (medians of 3)\n",
                t.name.c_str(), median(t.ms), median(t.with_display_ms), median(bare), median(t.ms) / median(bare));
  }
  std::printf("the bare shell's own figure (its start to its page's report of two frames) %.0f ms; the program's "
              "ratio to it: light %.2f, dark %.2f (medians of 3)\n",
              median(bare_reported), median(themes[0].ms) / median(bare_reported),
              median(themes[1].ms) / median(bare_reported));
  for (const Theme& t : themes) {
    EXPECT_LT(median(t.ms), 30000) << t.name;
  }
}

}  // namespace
