// The pages in the real window: each case runs one fixture page of the page
// probe (tarvik-app/page_probe) on a private Xvfb display and reads the
// page's own check lines. Snapshots for a person land in
// <build>/page-snapshots; nothing is compared with a stored image. A missing
// Xvfb fails the case: no skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "probe_run.hpp"

namespace {

using PageRun = probe_run::ProbeRun;

// `args` is one string, the fixture page's name first and its options after it. The output folder
// is appended, so "graph --theme=dark" reaches the probe as "graph --theme=dark --out=" and the
// build folder's page-snapshots. The returned run carries the exit status, the output, the failed
// checks and the named measures that the cases below read.
PageRun run_page(const std::string& args) {
  return probe_run::run_probe("page_probe/tarvik_page_probe",
                              args + " --out=" + std::string(TARVIK_BUILD_DIR) + "/page-snapshots");
}

// The names are a contract with the fixture page: each is spelled here as the page's check lines
// spell it, so a check renamed on one side has to be renamed on the other.
void expect_page_passed(const PageRun& run, const std::vector<std::string>& names) {
  // Not fatal, so after a bad exit status the named checks are still gone through, and the report
  // tells which of them are concerned as well as that the run failed.
  EXPECT_EQ(run.status, 0) << run.output;
  probe_run::expect_passed(run, names);
}

// Run without an animations option, which is why "reduced-motion-off" is expected here; the next
// case turns the setting off and expects "reduced-motion-on". The two lane checks sit on either
// side of one limit: 860 itself belongs to the 120 side.
TEST(PageWindow, TokensInBothThemesMotionScalesLaneHeightAndTheFace) {
  PageRun run = run_page("tokens");
  expect_page_passed(run, {"tokens-dark-and-light", "color-scheme-follows", "dark-is-the-default", "reduced-motion-off",
                      "motion-scales-at-rest", "autotest-zeroes-ui-motion-and-fade", "motion-scale-takes-ui-motion",
                      "face-loaded", "face-used", "num-digits-equal-width", "lane-h-88-under-860",
                      "lane-h-120-from-860", "no-policy-violation"});
}

// GTK's animations setting is this WebKitGTK's reduced motion.
TEST(PageWindow, ReducedMotionZeroesMovesAndCapsFades) {
  PageRun run = run_page("tokens --animations=off");
  expect_page_passed(run, {"tokens-dark-and-light", "reduced-motion-on", "reduced-motion-zeroes-ui-motion",
                      "reduced-motion-caps-fades", "face-used", "no-policy-violation"});
}

// One run covers both themes here, with a check for each, unlike the graph below, which is started
// anew for each theme.
TEST(PageWindow, ComponentsInBothThemes) {
  PageRun run = run_page("components");
  expect_page_passed(run, {"page-1100-by-760", "components-dark", "components-light", "no-policy-violation"});
}

TEST(PageWindow, MatchGraphCurvesEventsAndTimings) {
  // The element type is std::string and not auto: the list holds character pointers, and a literal
  // cannot be joined to a pointer with +.
  for (std::string theme : {"dark", "light"}) {
    // A new run for each theme, held inside the loop, so a measure missing under "light" cannot be
    // hidden by the one "dark" left behind.
    PageRun run = run_page("graph --theme=" + theme);
    expect_page_passed(run, {"page-1100-by-760", "fixture-is-a-30-band-match", "match-paths-at-the-measured-values",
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
      // Presence is all that is asked of a measure, never its size. The check has to come before
      // the printing below, because operator[] on a missing key would add a zero, which would then
      // be printed as if it had been measured.
      EXPECT_TRUE(run.measures.contains(m)) << m << "\n" << run.output;
    }
    // The arguments follow the format's order, not the list's: median, mean, worst. The bare move
    // gets three decimals where the others get one or two, so that a time well under a millisecond
    // does not print as 0.0.
    std::printf("%s: drag step median %.1f ms (mean %.2f), worst %.1f; bare move %.3f ms; frame %.1f ms; full draw %.1f ms\n",
                theme.c_str(), run.measures["drag-step-median-ms"], run.measures["drag-step-mean-ms"],
                run.measures["drag-step-worst-ms"], run.measures["bare-move-mean-ms"],
                run.measures["frame-interval-median-ms"], run.measures["full-draw-median-ms"]);
  }
}

// The pair "press-moved-3px-is-a-click" and "press-moved-4px-is-a-select" holds the drag threshold
// from both sides; with one of them alone it could drift the other way unnoticed.
TEST(PageWindow, WaveformLanesOnTheWritersPayload) {
  PageRun run = run_page("waves");
  expect_page_passed(run, {"page-1100-by-760", "fixture-waveforms", "loud-column-spans-its-peaks", "silence-blank",
                      "quiet-tone-to-its-peak", "inactive-lane-dimmed", "no-master-dash-centred", "master-clears-the-dash",
                      "playhead-redraws-only-overlays", "playhead-full-playing-half-stopped",
                      "playhead-only-on-the-lane-heard", "press-moved-3px-is-a-click", "press-moved-4px-is-a-select",
                      "drag-back-to-its-start-sends-nothing", "click-outside-the-selection", "ruler-3-20-steps-30s",
                      "selection-words", "light-theme-redraws-b-in-its-accent", "lanes-88-at-760", "lanes-120-at-860",
                      "null-payload-clears-both-lanes", "bad-input-draws-nothing-and-says-no-nan", "no-policy-violation"});
  // Goals, not gates (other work shares the machine): a tick under 2 ms and
  // a 10-minute payload's peaks under 16 ms, printed beside the frame
  // interval and a bare fill of the same columns.
  for (const char* m : {"tick-median-ms", "tick-worst-ms", "tick-mean-ms", "frame-interval-median-ms",
                        "peaks-10min-mean-ms", "peaks-10min-worst-ms", "bare-fill-mean-ms"}) {
    // Not fatal, so one missing measure does not keep the rest of the list from being checked; the
    // output goes with each failure.
    EXPECT_TRUE(run.measures.contains(m)) << m << "\n" << run.output;
  }
  // The tick's mean comes first and with three decimals, while its per-frame median and worst are
  // printed as whole milliseconds.
  std::printf("tick (overlay + meter show) mean %.3f ms, per frame median %.0f / worst %.0f ms; frame %.1f ms; "
              "peaks 10 min mean %.2f ms (worst %.0f), bare fill %.2f ms\n",
              run.measures["tick-mean-ms"], run.measures["tick-median-ms"], run.measures["tick-worst-ms"],
              run.measures["frame-interval-median-ms"], run.measures["peaks-10min-mean-ms"],
              run.measures["peaks-10min-worst-ms"], run.measures["bare-fill-mean-ms"]);
}

// Limits are checked by going past them as well as up to them: a drag carried further stops at
// 12.5, and a typed five is committed as 3.0 instead of being refused.
TEST(PageWindow, KnobAndBandFields) {
  PageRun run = run_page("knob");
  expect_page_passed(run, {"middle-arc", "end-labels", "end-labels-blank", "drag-80px-up-from-16-to-13.7",
                      "drag-further-stops-at-12.5", "keys-step-0.1-and-1.0", "key-at-the-end-no-change", "past-the-range",
                      "landing-and-moved", "number-block-centred", "off-no-event-no-focus", "bad-state-kept",
                      "comma-becomes-a-point-then-commit", "five-commits-as-3.0", "not-a-number-moves-nothing",
                      "key-up-from-0.3-to-0.5", "range-attributes", "mid-drag-5-steps", "focused-field-not-rewritten",
                      "no-policy-violation"});
}

// Animations stay on here, since the timed emptying within 2.8 s needs a ladder that falls. The
// next case has no such check and expects the ladders to jump.
TEST(PageWindow, MeterFramesHoldCeilingPacingAndFall) {
  PageRun run = run_page("meter");
  expect_page_passed(run, {"frame-at-0.15-is-0-at-0.05-none", "held-peak-of-the-last-20-frames", "ceiling-digits-and-warning",
                      "mark-hovers", "readings-paced-250ms", "stopped-from-0-empties-within-2.8s",
                      "motion-scale-0-ladders-jump", "unusable-curve-says-no-curve", "idle-with-a-text",
                      "idle-without-a-text-hides-it", "integrated-two-decimals", "live-glows-in-dark-not-in-light",
                      "no-policy-violation"});
}

// GTK's animations setting is this WebKitGTK's reduced motion: nothing falls.
TEST(PageWindow, MeterUnderReducedMotion) {
  PageRun run = run_page("meter --animations=off");
  expect_page_passed(run, {"frame-at-0.15-is-0-at-0.05-none", "ceiling-digits-and-warning", "reduced-motion-ladders-jump",
                      "unusable-curve-says-no-curve", "no-policy-violation"});
}

// The Settings window's page against the application's own command bodies
// on a temporary settings file.
TEST(PageWindow, SettingsWindowOnTheRealCommands) {
  PageRun run = run_page("settings");
  expect_page_passed(run, {"started", "start-applies-the-stored-choice", "titles-and-system-hint", "jobs-from-the-report",
                      "page-400-by-300", "choose-dark", "system-on-this-computer", "theme-event-switches-silently",
                      "refused-theme-puts-the-choice-back", "another-count-sends-itself", "above-memory-warns",
                      "the-default-sends-null", "one-track-at-a-time", "refused-count-goes-back", "pinned-2",
                      "zero-cores-offers-1", "longest-notes-fit", "no-crossfade-with-motion", "no-nan-on-screen",
                      "no-policy-violation"});
}

// A theme is chosen in this run too, because a crossfade could show only when the theme changes.
TEST(PageWindow, SettingsWindowUnderReducedMotion) {
  PageRun run = run_page("settings --animations=off");
  expect_page_passed(run, {"started", "choose-dark", "no-crossfade-under-reduced-motion", "no-policy-violation"});
}

TEST(PageWindow, AboutWindow) {
  PageRun run = run_page("about");
  expect_page_passed(run, {"started", "page-440-by-300", "version-and-build", "links-open-site-and-mail", "stored-theme-applied",
                      "theme-event-applied", "nothing-scrolls", "no-nan-on-screen", "no-policy-violation"});
  // A second start, as the refusal is an option of the run. "version-and-build" is not expected
  // this time: the refused answer stands where the build would.
  PageRun refused = run_page("about --refuse-about");
  expect_page_passed(refused, {"started", "refused-about-info-where-the-build-goes", "no-policy-violation"});
}

// A page whose cases never end is cut off by the bound and fails.
TEST(PageWindow, AHangFailsWithinTheBound) {
  // `expect_page_passed` cannot serve here, as it demands status 0 and this run has to fail.
  PageRun run = run_page("hang --bound=6");
  EXPECT_NE(run.status, 0) << run.output;
  // The status alone would also be non-zero for a probe that crashed or never started; a recorded
  // failure shows that the run got as far as reporting one.
  EXPECT_FALSE(run.failed.empty()) << run.output;
}

}  // namespace

// The self-test's page snapshot of a fixture page, read back by the page's
// own parser; and a 3,000-element page beside the document's serialisation.
TEST(PageWindow, SnapshotOfTheDocument) {
  // The helpers live in the unnamed namespace closed above, but their names stay visible to the
  // end of this source file.
  PageRun run = run_page("snapshot");
  expect_page_passed(run, {"live-document-unchanged", "starts-with-doctype", "one-number-per-live-element", "probes-absent",
                      "box-hundredths", "checked-carried", "css-17-in-order", "css-semicolon-as-comma", "root-view",
                      "root-state", "root-viewport", "root-off-colour", "placeholder-shown", "placeholder-with-value",
                      "stack-at-visible-centre", "text-box-past-the-clip", "no-text-box-without-own-text", "head-quiet",
                      "snapshot-3000-within-3s", "no-policy-violation"});
  // Fatal, unlike the measure checks in the loops above: without both figures the case stops
  // before printing a comparison with a zero in it.
  ASSERT_TRUE(run.measures.contains("snapshot-3000-ms")) << run.output;
  ASSERT_TRUE(run.measures.contains("outerhtml-3000-ms")) << run.output;
  // For the record. The limit on the snapshot's time is the page's own check
  // "snapshot-3000-within-3s"; the outerHTML figure is a yardstick and is held to nothing.
  std::printf("snapshot of 3,000 elements: %.1f ms; outerHTML of the same page: %.1f ms\n",
              run.measures["snapshot-3000-ms"], run.measures["outerhtml-3000-ms"]);
}
