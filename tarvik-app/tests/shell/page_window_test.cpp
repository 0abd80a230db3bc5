// The pages in the real window: each case runs one fixture page of the page
// probe (tarvik-app/page_probe) on a private Xvfb display and reads the
// page's own check lines. Snapshots for a person land in
// <build>/page-snapshots; nothing is compared with a stored image. A missing
// Xvfb fails the case: no skip.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct PageRun {
  int status = -1;
  std::string output;
  std::vector<std::string> passed;
  std::vector<std::string> failed;
  std::map<std::string, double> measures;
};

PageRun run_page(const std::string& args) {
  PageRun run;
  const std::string build = TARVIK_BUILD_DIR;
  std::string command = build + "/tarvik-app/page_probe/tarvik_page_probe " + args + " --out=" + build +
                        "/page-snapshots 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buf;
  while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) run.output += buf.data();
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("ok ")) run.passed.push_back(line.substr(3));
    if (line.starts_with("FAIL ")) run.failed.push_back(line.substr(5));
    if (line.starts_with("measure ")) {
      std::istringstream m(line.substr(8));
      std::string name;
      double value = 0;
      m >> name >> value;
      run.measures[name] = value;
    }
  }
  return run;
}

void expect_passed(const PageRun& run, const std::vector<std::string>& names) {
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(run.failed.empty()) << run.output;
  for (const auto& n : names) {
    EXPECT_NE(std::find(run.passed.begin(), run.passed.end(), n), run.passed.end()) << n << " did not pass:\n" << run.output;
  }
}

TEST(PageWindow, TokensInBothThemesMotionScalesLaneHeightAndTheFace) {
  PageRun run = run_page("tokens");
  expect_passed(run, {"tokens-dark-and-light", "color-scheme-follows", "dark-is-the-default", "reduced-motion-off",
                      "motion-scales-at-rest", "autotest-zeroes-ui-motion-and-fade", "motion-scale-takes-ui-motion",
                      "face-loaded", "face-used", "num-digits-equal-width", "lane-h-88-under-860",
                      "lane-h-120-from-860", "no-policy-violation"});
}

// GTK's animations setting is this WebKitGTK's reduced motion.
TEST(PageWindow, ReducedMotionZeroesMovesAndCapsFades) {
  PageRun run = run_page("tokens --animations=off");
  expect_passed(run, {"tokens-dark-and-light", "reduced-motion-on", "reduced-motion-zeroes-ui-motion",
                      "reduced-motion-caps-fades", "face-used", "no-policy-violation"});
}

TEST(PageWindow, ComponentsInBothThemes) {
  PageRun run = run_page("components");
  expect_passed(run, {"page-1100-by-760", "components-dark", "components-light", "no-policy-violation"});
}

TEST(PageWindow, MatchGraphCurvesEventsAndTimings) {
  for (std::string theme : {"dark", "light"}) {
    PageRun run = run_page("graph --theme=" + theme);
    expect_passed(run, {"page-1100-by-760", "fixture-is-a-30-band-match", "match-paths-at-the-measured-values",
                        "match-keys", "tangent-table", "spectrum-only", "neither-match-nor-spectrum", "not-live",
                        "bad-input-draws-what-it-has", "no-readout", "tone-past-the-scale", "tone-bar-drawn",
                        "back-inside", "plot-240-px", "drag-1px-is-0.1dB",
                        "move-rewrites-only-cur-and-moves-three-points", "hot-and-stale-while-pending",
                        "labels-clear", "drag-back-no-change", "clamped-at-range", "key-up-0.3-to-0.5",
                        "double-click-resets", "off-no-event-no-focus", "not-live-no-event-no-focus",
                        "set-band-clamps-silently", "change-shading", "change-shading-fresh-once",
                        "change-shading-cleared", "no-nan-anywhere", "no-policy-violation"});
    // Goals, not gates (other work shares the machine): printed for the
    // record beside a drag step of 4 ms and a full draw of 16 ms.
    for (const char* m : {"drag-step-median-ms", "drag-step-worst-ms", "drag-step-mean-ms", "bare-move-mean-ms",
                          "frame-interval-median-ms", "full-draw-median-ms", "full-draw-mean-ms"}) {
      EXPECT_TRUE(run.measures.contains(m)) << m << "\n" << run.output;
    }
    std::printf("%s: drag step median %.1f ms (mean %.2f), worst %.1f; bare move %.3f ms; frame %.1f ms; full draw %.1f ms\n",
                theme.c_str(), run.measures["drag-step-median-ms"], run.measures["drag-step-mean-ms"],
                run.measures["drag-step-worst-ms"], run.measures["bare-move-mean-ms"],
                run.measures["frame-interval-median-ms"], run.measures["full-draw-median-ms"]);
  }
}

// A page whose cases never end is cut off by the bound and fails.
TEST(PageWindow, AHangFailsWithinTheBound) {
  PageRun run = run_page("hang --bound=6");
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_FALSE(run.failed.empty()) << run.output;
}

}  // namespace
