// The window shell end to end: each case runs one scenario of the shell's own
// probe program (tarvik-app/shell_probe) on a private Xvfb display and reads
// its check lines. A missing Xvfb fails the case: no skip.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "probe_run.hpp"
#include "referee.hpp"
#include "signals.hpp"

namespace {

using probe_run::ProbeRun;

ProbeRun run_shell_probe(const std::string& args, const std::string& environment = "") {
  return probe_run::run_probe("tarvik_shell_probe", args, environment);
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

using probe_run::expect_passed;

TEST(ShellWindow, PageUnderThePolicyAndConfiguredWindowSizes) {
  ProbeRun run = run_shell_probe("page");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"inline-script-refused", "inline-violation-seen", "nonce-style-applied", "style-attribute-refused",
                      "unknown-key-fails-other-scripts-run", "own-origin-fetch-refused", "foreign-connection-refused",
                      "secure-context", "navigation-refused", "window-main-size", "window-settings-size",
                      "window-about-size", "window-main-minimum", "window-main-grows", "label-unique"});
}

TEST(ShellWindow, InvokeRepliesRefusalsAndMalformedMessages) {
  ProbeRun run = run_shell_probe("invoke");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"json-roundtrip", "number-args", "non-json-answer-refused", "listen-and-unlisten", "bytes-as-arraybuffer", "empty-bytes",
                      "sentence-rejects-with-string", "worker-answer", "worker-bytes", "hundred-concurrent",
                      "each-answered-once", "dropped-reply-rejects", "refusal make_master {}",
                      "refusal go_to_step {\"step\":1}", "refusal index_of {}", "refusal index_of {\"index\":-1}",
                      "refusal index_of {\"index\":1.5}", "refusal index_of {\"index\":\"a\"}",
                      "refusal index_of {\"0\":1,\"1\":2,\"2\":3}", "extra-key-ignored", "no-args-object",
                      "malformed-messages-refused", "still-alive-after-malformed", "endpoint-no-token",
                      "endpoint-wrong-token", "endpoint-no-id", "endpoint-post", "endpoint-garbage",
                      "endpoint-unfinished", "endpoint-oversized"});
}

// The application's command dispatcher behind a real window: settings from a
// temporary file, replies, refusals in the shell's words, a pool call
// answered after a later one, and a readout pushed as text in its key order.
TEST(ShellWindow, CommandsThroughTheDispatcher) {
  tarvik::test::TempDir dir;
  ProbeRun run = run_shell_probe("commands", "TARVIK_SETTINGS=" + dir.path.string() + "/settings.json TARVIK_JOBS= TARVIK_AUTOTEST= ");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"cmd-get-theme", "cmd-set-theme", "cmd-not-found", "cmd-missing-key", "cmd-pool-answers-later",
                      "cmd-add-tracks", "cmd-readout-keys-in-order"});
}

// Making the masters from a page: three generated 5-second tracks made
// through the dispatcher, their "track_peaks" events, the busy refusal of a
// second make, the readouts until the make ends, the stop's counts, and an
// apply held after its render: the readout answers meanwhile, a second apply
// is refused, the first resolves to the preview's bytes.
TEST(ShellWindow, MakeTheMastersFromAPage) {
  tarvik::test::TempDir dir;
  std::string tracks;
  for (int i = 0; i < 3; ++i) {
    const auto path = dir.path / ("track " + std::to_string(i + 1) + ".wav");
    tarvik::test::write_float_wav(path, tarvik::test::music_like(48000, 5, 0.3 + 0.1 * i, 21 + i));
    tracks += (i > 0 ? ":" : "") + path.string();
  }
  ProbeRun run = run_shell_probe("make --bound=120", "TARVIK_SETTINGS=" + dir.path.string() + "/settings.json TARVIK_JOBS=2 "
                                               "TARVIK_AUTOTEST= TARVIK_PANIC_THREAD= TARVIK_PANIC_TRACK= "
                                               "TARVIK_PROBE_TRACKS='" + tracks + "' ");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"make-resolves-null", "make-again-refused-while-making", "make-readouts-until-made",
                      "make-track-peaks-source-then-master", "stop-release-counts-in-order",
                      "preview-header-as-the-session", "verify-json", "set-profile-refusal",
                      "apply-readout-at-once", "apply-second-refused", "apply-resolves-arraybuffer",
                      "apply-readout-after"});
}

// Exporting from a page: three made 5-second tracks exported into an empty
// folder; the same export again is refused with "EXISTS\n{release folder}
// …" and sends nothing; with `overwrite` the page hears the progress events
// and exactly one "export-done", last.
TEST(ShellWindow, ExportTheReleaseFromAPage) {
  tarvik::test::TempDir dir;
  std::string tracks;
  for (int i = 0; i < 3; ++i) {
    const auto path = dir.path / ("song " + std::to_string(i + 1) + ".wav");
    tarvik::test::write_float_wav(path, tarvik::test::music_like(48000, 5, 0.3 + 0.1 * i, 31 + i));
    tracks += (i > 0 ? ":" : "") + path.string();
  }
  ProbeRun run = run_shell_probe("export --bound=180", "TARVIK_SETTINGS=" + dir.path.string() + "/settings.json TARVIK_JOBS=2 "
                                                 "TARVIK_AUTOTEST= TARVIK_PANIC_THREAD= TARVIK_PANIC_TRACK= "
                                                 "TARVIK_PROBE_TRACKS='" + tracks + "' ");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"export-made", "export-first-done", "export-exists-refused", "export-exists-sends-nothing",
                      "export-overwrite-progress", "export-overwrite-one-done"});
}

TEST(ShellWindow, InvokeOverTheLoopbackRoute) {
  ProbeRun run = run_shell_probe("invoke --bytes=loopback");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"bytes-as-arraybuffer", "empty-bytes", "worker-bytes", "hundred-concurrent"});
}

TEST(ShellWindow, ByteRepliesReachThePageFast) {
  ProbeRun run = run_shell_probe("bench");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"unknown-key-404", "scheme-fetch-type", "preview-bytes-equal"});
  ASSERT_TRUE(run.measures.contains("reply-bytes-mb-per-s")) << run.output;
  // Regression guard, loose because other work shares the machine: the
  // benchmark (bench_shell_bytes) holds the 500 MB/s requirement.
  EXPECT_GT(run.measures["reply-bytes-mb-per-s"], 100) << run.output;
}

TEST(ShellWindow, EventsMenusDialogsPanelAndDrop) {
  ProbeRun run = run_shell_probe("events");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"events-in-order-main", "events-reached-second", "events-from-four-threads-each-in-order", "panel-one-path", "panel-list",
                      "panel-directory", "panel-cancel-null", "drag-enter-paths", "drag-drop-paths", "no-leave-on-drop",
                      "drag-leave", "page-not-replaced-by-drop", "menu-click-sent", "menu-accelerator-sent",
                      "menu-accelerator-comma-sent", "menu-handler-ids", "dialog-open", "dialog-button-clicked",
                      "dialog-returns-chosen", "dialog-closed"});
}

// Both ways of drawing: the application itself runs without compositing.
TEST(ShellWindow, SnapshotIsAPngOfTheWindowShowingThePage) {
  for (std::string mode : {"on", "off"}) {
    tarvik::test::TempDir dir;
    auto png = dir.path / "main.png";
    ProbeRun run = run_shell_probe("snapshot --compositing=" + mode + " --out=" + png.string());
    EXPECT_EQ(run.status, 0) << mode << "\n" << run.output;
    expect_passed(run, {"snapshot-window-size", "snapshot-shows-page"});
    // An independent decoder reads the same size.
    std::string probe = tarvik::test::run_tool("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,codec_name -of csv=p=0 '" +
                                               png.string() + "'");
    EXPECT_NE(probe.find("png,1100,792"), std::string::npos) << mode << ": " << probe;
  }
}

TEST(ShellWindow, CloseVetoWorkerQueriesAndExitCode) {
  ProbeRun run = run_shell_probe("close");
  EXPECT_EQ(run.status, 3) << run.output;
  expect_passed(run, {"close-request-sent", "close-vetoed", "worker-scale", "worker-inner-size", "worker-monitor",
                      "worker-move", "worker-inner-position", "worker-hide", "worker-show", "worker-keep-in-front",
                      "unknown-label-none", "worker-build", "worker-focus", "window-labels", "worker-destroy",
                      "gone-window-fails", "run-on-main-from-worker", "posted-closures-in-order"});
}

TEST(ShellWindow, LastWindowClosingExitsWithTheStoredCode) {
  ProbeRun run = run_shell_probe("lastwindow");
  EXPECT_EQ(run.status, 7) << run.output;
  expect_passed(run, {"exit-requested-without-code"});
}

// First draw and memory, with compositing on and off. The figures are printed
// for the record (the benchmark bench_shell_bytes reports them beside the
// 1 s requirement). The loose regression guard here is on the CPU time the
// UI and web processes spent up to the first draw, which busy neighbours on
// the cores do not stretch as they stretch the clock (on two cores each
// shared with a busy loop a first draw took 13 s, four times its CPU time);
// the clock only has to stay within the test's patience.
TEST(ShellWindow, FirstDrawAndMemoryReported) {
  for (std::string mode : {"on", "off"}) {
    ProbeRun run = run_shell_probe("startup --compositing=" + mode);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.failed.empty()) << run.output;
    ASSERT_TRUE(run.measures.contains("first-draw-ms")) << run.output;
    ASSERT_TRUE(run.measures.contains("ui-cpu-ms") && run.measures.contains("web-cpu-ms")) << run.output;
    EXPECT_GT(run.measures["first-draw-ms"], 0) << run.output;
    EXPECT_LT(run.measures["first-draw-ms"], 60000) << run.output;
    EXPECT_LT(run.measures["ui-cpu-ms"] + run.measures["web-cpu-ms"], 10000) << run.output;
    EXPECT_GT(run.measures["ui-process-mib"], 10) << run.output;
    EXPECT_GT(run.measures["web-processes-mib"], 10) << run.output;
    std::printf("compositing %s: first draw %.0f ms (CPU: UI %.0f ms, web %.0f ms), UI %.0f MiB, web %.0f MiB\n", mode.c_str(),
                run.measures["first-draw-ms"], run.measures["ui-cpu-ms"], run.measures["web-cpu-ms"],
                run.measures["ui-process-mib"], run.measures["web-processes-mib"]);
  }
}

TEST(ShellWindow, AHangFailsWithinTheBound) {
  ProbeRun run = run_shell_probe("hang --bound=4");
  EXPECT_EQ(run.status, 124) << run.output;
  EXPECT_TRUE(has(run.failed, "bound: the probe did not end within 4 s")) << run.output;
  EXPECT_LT(run.seconds, 15) << "the bound did not hold";
}

}  // namespace
