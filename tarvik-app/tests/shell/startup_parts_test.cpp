// The window start-up's parts that need no window: placing a small window in
// a work area, fitting the main window to its page, counting lines, the link
// words and the argument opened at start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvik/app/startup/open_at_start.hpp"
#include "tarvik/app/startup/small_windows.hpp"
#include "tarvik/app/startup/window_commands.hpp"
#include "tarvik/app/startup/window_config.hpp"

namespace {

using namespace tarvik::app;

shell::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale) {
  shell::Monitor m;
  m.work_area_position = {x, y};
  m.work_area_size = {w, h};
  m.scale = scale;
  return m;
}

TEST(StartupParts, InsideWorkArea) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    shell::Monitor area;
    shell::PhysicalPosition wished;
    shell::PhysicalPosition want;
    bool fits;
  };
  const Case cases[] = {
      // Margin 2 × 16 = 32 physical px: 10 px from the edge moves 32 inside.
      {"scale-2-near-left-top", 880, 600, monitor(0, 0, 3200, 2000, 2), {10, 10}, {32, 32}, true},
      {"scale-2-near-right-bottom", 880, 600, monitor(0, 0, 3200, 2000, 2), {3200 - 880 - 10, 2000 - 600 - 10},
       {3200 - 880 - 32, 2000 - 600 - 32}, true},
      {"inside-stays", 440, 300, monitor(0, 0, 1600, 1000, 1), {330, 246}, {330, 246}, true},
      {"work-area-offset", 440, 300, monitor(100, 50, 1600, 1000, 1), {0, 0}, {116, 66}, true},
      // Too wide: the origin on that axis, not fitting; the other axis still
      // clamped.
      {"wider-than-area", 1700, 300, monitor(100, 50, 1600, 1000, 1), {500, 0}, {100, 66}, false},
      {"taller-than-area", 400, 1100, monitor(0, 30, 1600, 1000, 1), {5, 500}, {16, 30}, false},
      // Little slack: the margin shrinks to half of it.
      {"small-slack", 1590, 300, monitor(0, 0, 1600, 1000, 1), {0, 100}, {5, 100}, true},
      {"exact-fit", 1600, 1000, monitor(0, 0, 1600, 1000, 1), {40, 40}, {0, 0}, true},
      // 1.5 × 16 = 24.
      {"scale-1.5", 600, 450, monitor(0, 0, 2400, 1500, 1.5), {-100, 2000}, {24, 1500 - 450 - 24}, true},
  };
  for (const Case& c : cases) {
    auto got = startup::inside_work_area(c.w, c.h, c.area, c.wished);
    EXPECT_EQ(got.position.x, c.want.x) << c.name;
    EXPECT_EQ(got.position.y, c.want.y) << c.name;
    EXPECT_EQ(got.fits, c.fits) << c.name;
  }
}

TEST(StartupParts, FitPage) {
  struct Case {
    double width, height;
    shell::LogicalSize inner;
    double frame_w, frame_h;
    bool grows;
    shell::LogicalSize grown;
  };
  const Case cases[] = {
      {1100, 760, {1100, 792}, 0, 32, false, {}},
      {1000, 700, {1000, 732}, 0, 32, true, {1100, 792}},
      {1300, 900, {1300, 932}, 0, 32, false, {}},
      // Wide enough but short: grows in height only.
      {1200, 700, {1200, 732}, 0, 32, true, {1200, 792}},
      // Half a pixel under the least page is the least page.
      {1099.5, 759.5, {1099.5, 791.5}, 0, 32, false, {}},
      {1099.4, 760, {1099.4, 792}, 0, 32, true, {1100, 792}},
      {1100, 760, {1300, 960}, 200, 200, false, {}},
  };
  for (const Case& c : cases) {
    auto fit = startup::fit_page(c.width, c.height, c.inner);
    ASSERT_TRUE(fit.has_value()) << c.width << " × " << c.height << ": " << fit.error();
    EXPECT_NEAR(fit->frame_width, c.frame_w, 1e-9);
    EXPECT_NEAR(fit->frame_height, c.frame_h, 1e-9);
    EXPECT_NEAR(fit->min_width, c.frame_w + 1100, 1e-9);
    EXPECT_NEAR(fit->min_height, c.frame_h + 760, 1e-9);
    EXPECT_EQ(fit->grow_to.has_value(), c.grows) << c.width << " × " << c.height;
    if (c.grows && fit->grow_to) {
      EXPECT_NEAR(fit->grow_to->width, c.grown.width, 1e-9);
      EXPECT_NEAR(fit->grow_to->height, c.grown.height, 1e-9);
    }
  }
}

TEST(StartupParts, FitPageRefusesWhatIsNotAFrame) {
  struct Case {
    double width, height;
    shell::LogicalSize inner;
    const char* sentence;
  };
  const Case cases[] = {
      {99, 760, {1100, 792}, "the page says 99 × 760 in a window of 1100 × 792: not a frame"},
      {1100, 99, {1100, 792}, "the page says 1100 × 99 in a window of 1100 × 792: not a frame"},
      {1101, 760, {1100, 792}, "the page says 1101 × 760 in a window of 1100 × 792: not a frame"},
      {1100, 591, {1100, 792}, "the page says 1100 × 591 in a window of 1100 × 792: not a frame"},
      {899, 760, {1100, 792}, "the page says 899 × 760 in a window of 1100 × 792: not a frame"},
      {1100.5, 760, {1100, 792}, "the page says 1100.5 × 760 in a window of 1100 × 792: not a frame"},
  };
  for (const Case& c : cases) {
    auto fit = startup::fit_page(c.width, c.height, c.inner);
    ASSERT_FALSE(fit.has_value()) << c.sentence;
    EXPECT_EQ(fit.error(), c.sentence);
  }
  // The largest page a JSON number can say, written out without exponent.
  auto huge = startup::fit_page(1e308, 760, {1100, 792});
  ASSERT_FALSE(huge.has_value());
  EXPECT_TRUE(huge.error().starts_with("the page says 1")) << huge.error();
  EXPECT_TRUE(huge.error().ends_with(" × 760 in a window of 1100 × 792: not a frame")) << huge.error();
  const std::string number = huge.error().substr(14, huge.error().find(' ', 14) - 14);
  EXPECT_EQ(number.size(), 309u) << "309 digits, no exponent: " << number;
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
}

TEST(StartupParts, CountLines) {
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"a\nb\n", 2}, {"a\nb", 2}, {"", 0}, {"\n", 1}, {"\n\n", 2}, {"a", 1}, {"\u221214.0 LUFS, \u00e9", 1}};
  for (const auto& [text, lines] : cases) EXPECT_EQ(startup::count_lines(text), lines) << text;
  const std::string ten_mb = std::string(10 * 1024 * 1024 - 1, 'x') + "\n";
  EXPECT_EQ(startup::count_lines(ten_mb), 1u);
}

TEST(StartupParts, LinkWords) {
  EXPECT_EQ(startup::link_address("site").value(), startup::window_config::site_address);
  EXPECT_EQ(startup::link_address("download").value(), startup::window_config::download_address);
  EXPECT_EQ(startup::link_address("mail").value(), startup::window_config::mail_address);
  const std::pair<std::string, std::string> refused[] = {
      {"si\"te", "no link named \"si\\\"te\""},
      {"a\\b", "no link named \"a\\\\b\""},
      {"", "no link named \"\""},
      {"Site", "no link named \"Site\""},
  };
  for (const auto& [word, sentence] : refused) {
    auto got = startup::link_address(word);
    ASSERT_FALSE(got.has_value()) << word;
    EXPECT_EQ(got.error(), sentence);
  }
}

TEST(StartupParts, PathsOpenedAtStart) {
  using V = std::vector<std::string>;
  struct Case {
    V args;
    V paths;
  };
  const Case cases[] = {
      {{"tarvik-app"}, {}},
      {{"tarvik-app", "--x"}, {}},
      {{"tarvik-app", "--headless"}, {}},
      {{"tarvik-app", "--x", "a.wav"}, {}},
      {{"tarvik-app", "-"}, {"-"}},
      {{"tarvik-app", "-x"}, {"-x"}},
      // Every file, in the order given; a later "--" word is a name too.
      {{"tarvik-app", "a.wav", "b.wav", "c.wav", "d.wav"}, {"a.wav", "b.wav", "c.wav", "d.wav"}},
      {{"tarvik-app", "b.wav", "a.wav", "b.wav"}, {"b.wav", "a.wav", "b.wav"}},
      {{"tarvik-app", "a.wav", "--headless"}, {"a.wav", "--headless"}},
      {{"tarvik-app", "odd\xff.wav", "with space.wav"}, {"odd\xff.wav", "with space.wav"}},
      // "--" ends the options.
      {{"tarvik-app", "--"}, {}},
      {{"tarvik-app", "--", "--x.wav", "a.wav"}, {"--x.wav", "a.wav"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(startup::paths_to_open(c.args), c.paths) << ::testing::PrintToString(c.args);
  }
}

TEST(StartupParts, SmallWindowTable) {
  auto settings = startup::small_window("settings");
  EXPECT_EQ(settings.page, "settings.html");
  EXPECT_EQ(settings.title, "Settings");
  EXPECT_EQ(settings.width, 400);
  for (const char* label : {"about", "other", ""}) {
    auto about = startup::small_window(label);
    EXPECT_EQ(about.page, "about.html");
    EXPECT_EQ(about.title, "About Halvane");
    EXPECT_EQ(about.width, 440);
  }
}

}  // namespace

// The page start script: the stored choice goes in as a JSON string at the
// last place for it (an earlier mention, in a comment, stays as it is).
TEST(StartupParts, ThemeStartScript) {
  using tarvik::app::startup::window_config::theme_start_script;
  const std::string source = "// __TARVIK_THEME_CHOICE__ is replaced\nf(__TARVIK_THEME_CHOICE__);\n";
  EXPECT_EQ(theme_start_script(source, "light"), "// __TARVIK_THEME_CHOICE__ is replaced\nf(\"light\");\n");
  EXPECT_EQ(theme_start_script(source, "a\"b</script>\xff"),
            "// __TARVIK_THEME_CHOICE__ is replaced\nf(\"a\\\"b</script>\xEF\xBF\xBD\");\n");
  EXPECT_EQ(theme_start_script("f();", "light"), "");
  // The page's own script carries the place once, on its last line.
  const std::string page = tarvik::app::shell::inflate(
      *tarvik::app::shell::find_embedded(tarvik::app::startup::window_config::pages(), "/theme_start.js")).value_or("");
  EXPECT_NE(theme_start_script(page, "dark").find("})(\"dark\");"), std::string::npos);
}

// The colour a window shows before its page paints: the theme the page will
// paint in (resolved as theme_start.js resolves it) and that theme's --bg
// from the program's own tokens.css.
TEST(StartupParts, PageBackgroundBeforeTheFirstPaint) {
  using namespace tarvik::app::startup::window_config;
  struct Case {
    const char* choice;
    bool system_dark;
    const char* shown;
  };
  for (const Case& c : {Case{"dark", false, "dark"}, Case{"dark", true, "dark"}, Case{"light", true, "light"},
                        Case{"system", false, "light"}, Case{"system", true, "dark"}, Case{"purple", false, "dark"}}) {
    EXPECT_EQ(shown_theme(c.choice, c.system_dark), c.shown) << c.choice << " " << c.system_dark;
  }
  const std::string tokens = tarvik::app::shell::inflate(
      *tarvik::app::shell::find_embedded(pages(), "/tokens.css")).value_or("");
  EXPECT_EQ(theme_background(tokens, "dark"), "#191714");
  EXPECT_EQ(theme_background(tokens, "light"), "#EEEAE3");
  struct Bad {
    const char* css;
    const char* why;
  };
  for (const Bad& b : {Bad{":root[data-theme=\"dark\"] { --fg: #fff; }", "no --bg"},
                       Bad{":root[data-theme=\"dark\"] { --bg: var(--x); }", "not a hex colour"},
                       Bad{":root[data-theme=\"dark\"] { --bg: #12345", "no end of the rule"},
                       Bad{":root[data-theme=\"light\"] { --bg: #123456; }", "no rules for the theme"}}) {
    EXPECT_EQ(theme_background(b.css, "dark"), "") << b.why;
  }
}
