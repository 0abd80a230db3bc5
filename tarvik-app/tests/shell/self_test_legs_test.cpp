// The self-test's snapshots, pictures and quit legs: the snapshot writer as
// a table, the close-main verdicts raced, and the real program's window
// under a private Xvfb (the window probe's "self-test-snapshots",
// "self-test-quit" and "close-main-*" scenarios).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "probe_run.hpp"
#include "referee.hpp"
#include "tarvik/app/selftest/debug_form.hpp"
#include "tarvik/app/selftest/quit_legs.hpp"
#include "tarvik/app/selftest/snapshot.hpp"
#include "tarvik/app/startup/process_values.hpp"

namespace {

using namespace probe_run;
namespace fs = std::filesystem;
namespace snapshot = tarvik::app::selftest::snapshot;
namespace selftest = tarvik::app::selftest;

// Read in binary so that the bytes compare exactly as written. A file that cannot be opened gives
// an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A small text that the writer accepts: the viewport attribute is on the root and two elements
// carry the data-tvs-i mark.
const std::string viewport = "<html data-tvs-viewport=\"1100 760\" data-tvs-i=\"0\"><body data-tvs-i=\"1\"></body></html>";

TEST(Snapshot, NamesAndTextsAsATable) {
  tarvik::test::TempDir dir;
  const std::string name_rule = " is not a state name (lower-case letters, digits and hyphens, at most 40)";
  struct Case {
    std::string state, html;
    std::string refusal;  // empty: written
  };
  // The longest state name allowed; one more letter is refused in the table below.
  const std::string forty(40, 'a');
  // The name rows keep the text good and the last three keep the name good, so each refusal has
  // one cause. Refused names are quoted in escaped form: a quote and a line break in the name come
  // out as \" and \n, keeping the message on one line.
  const std::vector<Case> cases = {
      {forty, viewport, ""},
      {"tracks-idle-1100x760", viewport, ""},
      {"a", viewport, ""},
      {forty + "a", viewport, "\"" + forty + "a\"" + name_rule},
      {"-a", viewport, "\"-a\"" + name_rule},
      {"a-", viewport, "\"a-\"" + name_rule},
      {"A", viewport, "\"A\"" + name_rule},
      {"a_b", viewport, "\"a_b\"" + name_rule},
      {"a b", viewport, "\"a b\"" + name_rule},
      {"\u00e9", viewport, "\"\u00e9\"" + name_rule},
      {"", viewport, "\"\"" + name_rule},
      {"a\"\n", viewport, "\"a\\\"\\n\"" + name_rule},
      {"blank", " \n\t ", "the snapshot for blank is empty"},
      {"blank", "", "the snapshot for blank is empty"},
      {"whole", "<!doctype html>\n<html data-tvs-i=\"0\"><head></head><body></body></html>",
       "the text for whole is not a snapshot: no data-tvs-viewport= on its root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    auto written = selftest::snapshot::write_snapshot(dir.path, c.state, c.html);
    if (c.refusal.empty()) {
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(written->path, (dir.path / "snapshots" / (c.state + ".html")).string());
      // The text is stored byte for byte, with nothing added or trimmed.
      EXPECT_EQ(read_all(written->path), c.html);
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), c.refusal);
    }
  }
  // Only the three good names were written.
  std::size_t files = 0;
  // A refused name that still left a file, or a temporary file left beside the snapshots, would
  // raise the count above three.
  for (const auto& entry : fs::directory_iterator(dir.path / "snapshots")) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 3u);

  // The same state again: replaced; bytes and elements of the new text.
  const std::string longer = "<!doctype html>\n<html data-tvs-viewport=\"1 1\" data-tvs-i=\"0\"><body data-tvs-i=\"1\">"
                             "<p data-tvs-i=\"2\">data-tvs-i=</p></body></html>";
  auto again = selftest::snapshot::write_snapshot(dir.path, "a", longer);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->state, "a");
  EXPECT_EQ(again->bytes, longer.size());
  // Three elements carry the mark as an attribute, and the paragraph's own text holds
  // "data-tvs-i=" once more: 3 + 1 = 4. The number is thus a count of the text, not of parsed
  // elements.
  EXPECT_EQ(again->elements, 4u) << "every occurrence of the mark counts";
  EXPECT_EQ(read_all(dir.path / "snapshots" / "a.html"), longer);
  EXPECT_EQ(selftest::snapshot::snapshot_path("/run", "x-1"), fs::path("/run/snapshots/x-1.html"));

  // A file where the folder should be.
  std::ofstream(dir.path / "file") << "x";
  // The parent is a regular file, so the folder cannot be made beneath it. The error must name
  // that folder first; the system's reason after it is left open.
  auto blocked = selftest::snapshot::write_snapshot(dir.path / "file", "a", viewport);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with((dir.path / "file" / "snapshots").string() + ": ")) << blocked.error();
}

TEST(Snapshot, DebugForms) {
  // The backslash is doubled, the tab has its short form, and the escape character, which has
  // none, is written as its hexadecimal code in braces.
  EXPECT_EQ(selftest::debug_quoted("a\\b\t\x1b"), "\"a\\\\b\\t\\u{1b}\"");
  EXPECT_EQ(selftest::debug_list({}), "[]");
  EXPECT_EQ(selftest::debug_list({"main", "settings", "about"}), "[\"main\", \"settings\", \"about\"]");
}

// The watcher's failure and the last-window verdict at the same moment:
// exactly one verdict each time.
TEST(CloseMain, TheTwoVerdictsRacedGiveOneLine) {
  // The verdicts are written to standard error, so descriptor 2 is pointed at a file for the
  // length of the race and the lines are counted afterwards.
  tarvik::test::TempDir dir;
  const fs::path log = dir.path / "stderr.txt";
  // Flushed before the switch, so that text buffered earlier does not land in the file and upset
  // the count.
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 2);
  // Set for the whole race and cleared after it, so that later tests in this process do not run
  // with the leg switched on.
  selftest::CLOSE_MAIN_LEG.store(true);
  int watcher_won = 0;
  for (int round = 0; round < 1000; ++round) {
    // Cleared before the round's thread starts. Left set from the round before, it would mark this
    // round's verdict as already given.
    selftest::CLOSE_MAIN_SAID.store(false);
    // A meeting point for two: each side adds one and spins until it reads 2, so both go on at
    // nearly the same moment. Without it the time taken to start the thread would let the main
    // thread win nearly every round.
    std::atomic<int> ready{0};
    // A plain bool is enough, since the watcher writes it and this thread reads it after the join.
    bool won = false;
    std::thread watcher([&] {
      ready++;
      while (ready.load() < 2) {
      }
      won = selftest::close_main_failed("the main window did not close within 5 s");
    });
    ready++;
    while (ready.load() < 2) {
    }
    // The empty list means that no window stayed open, which gives the good verdict and its two
    // lines.
    selftest::close_main_verdict_for({});
    watcher.join();
    watcher_won += won ? 1 : 0;
  }
  selftest::CLOSE_MAIN_LEG.store(false);
  // Flushed again while descriptor 2 still points at the file, so that the last lines are not
  // written to the real standard error.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  const std::string said = read_all(log);
  std::size_t failed = 0, done = 0, quit = 0;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) {
    failed += line == "autotest: FAILED — the main window did not close within 5 s (close-main leg)";
    done += line == "autotest: done";
    quit += line == "autotest: close-main: the settings and about windows closed with the main window; the app quit";
  }
  // Both sides speaking in one round would push the sum above 1000, and neither speaking would
  // leave it below.
  EXPECT_EQ(failed + done, 1000u);
  // The returned value must agree with what was written: true exactly when the watcher's line is
  // the one that came out.
  EXPECT_EQ(failed, static_cast<std::size_t>(watcher_won));
  EXPECT_EQ(quit, done);
  // A failure is one line and a success two. With 300 rounds won by the watcher that is 300 + 2 *
  // 700 = 1700 line ends; more would mean a stray line.
  EXPECT_EQ(occurrences(said, "\n"), failed + 2 * done) << "no other line";
  EXPECT_EQ(tarvik::app::startup::EXIT_CODE.load(), 0);
  // The split depends on scheduling, so it is printed and not checked.
  std::printf("the watcher won %d of 1000 races\n", watcher_won);
}

// ---- the real window ----

// (red, green, blue) of the PNG's pixel at (x, y), by ffmpeg.
std::array<int, 3> pixel(const fs::path& png, int x, int y) {
  // Crops the picture to the one pixel and writes it as three raw bytes, which od prints as
  // unsigned decimal numbers without offsets.
  const std::string raw = tarvik::test::run_tool("ffmpeg -v error -i '" + png.string() + "' -vf crop=1:1:" +
                                                 std::to_string(x) + ":" + std::to_string(y) +
                                                 " -f rawvideo -pix_fmt rgb24 - | od -An -tu1");
  std::istringstream in(raw);
  // No colour value is negative, so when the tools print nothing the result stays at -1 and cannot
  // equal an expected colour.
  std::array<int, 3> rgb{-1, -1, -1};
  in >> rgb[0] >> rgb[1] >> rgb[2];
  return rgb;
}

TEST(SelfTestLegs, SnapshotsAndPictures) {
  tarvik::test::TempDir dir;
  const fs::path shots = dir.path / "shots";
  ProbeRun run = window_probe("self-test-snapshots", "TARVIK_AUTOTEST='" + dir.path.string() +
                                                         "' TARVIK_AUTOTEST_SHOTS='" + shots.string() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"snapshot-answered", "snapshot-theme-null", "snapshot-bad-theme-answered",
                      "snapshot-shots-blocked-answered", "snapshot-bad-name", "snapshot-not-a-snapshot",
                      "snapshot-html-number", "snapshot-refused-unnamed"});
  const fs::path png = shots / "shot-one-dark.png";
  ASSERT_TRUE(fs::exists(png)) << run.output;
  EXPECT_TRUE(fs::exists(shots / "shot-null-dark.png")) << "no theme: dark";
  const std::string probed = tarvik::test::run_tool("ffprobe -v error -select_streams v:0 -show_entries "
                                                    "stream=width,height -of csv=p=0 '" + png.string() + "'");
  // A measure the probe did not print reads as 0 here, and the comparison with the picture's size
  // then fails. The picture is expected to cover the window's outer size.
  const int width = static_cast<int>(run.measures["outer-width"]), height = static_cast<int>(run.measures["outer-height"]);
  EXPECT_EQ(probed, std::to_string(width) + "," + std::to_string(height) + "\n");
  // The probe's page is rgb(30, 40, 50) all over.
  EXPECT_EQ(pixel(png, width / 2, height / 2), (std::array<int, 3>{30, 40, 50}));
  // "../x" named no file anywhere; the blocked folder only a line.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path)) {
    EXPECT_EQ(entry.path().filename().string().find("x.png"), std::string::npos) << entry.path();
  }
  // A theme is part of the picture's file name, so one holding "../" could lead out of the shots
  // folder; this is the place directly above it.
  EXPECT_FALSE(fs::exists(dir.path / "x.png"));
  EXPECT_NE(run.output.find("] shot-two-../x: not captured: \"../x\" is not a theme\n"), std::string::npos) << run.output;
  EXPECT_EQ(occurrences(run.output, "] shot-three-dark: not captured: "), 1u) << run.output;
  EXPECT_EQ(occurrences(run.output, "[shots "), 4u) << run.output;
  EXPECT_NE(run.output.find("[shots "), std::string::npos);
  // The snapshot is kept although its picture could not be taken: a failed capture does not undo
  // the text already written.
  EXPECT_TRUE(fs::exists(dir.path / "snapshots" / "shot-three.html"));
  EXPECT_FALSE(fs::exists(dir.path / "snapshots" / "shot-four.html")) << "refused: nothing written";
  EXPECT_FALSE(fs::exists(dir.path / "snapshots" / "Shot.html"));
}

TEST(SelfTestLegs, QuitAndCloseLegsAtRestAndWhileMaking) {
  tarvik::test::TempDir dir;
  std::string mixes;
  // Three files of 300 s at volumes 0.3, 0.4 and 0.5, the digit being 2 + i. Their names hold a
  // space, so the paths need the quotes in both commands, and they are joined with colons into one
  // variable.
  for (int i = 1; i <= 3; ++i) {
    const fs::path mix = dir.path / ("mix " + std::to_string(i) + ".wav");
    tarvik::test::run_tool("sox -n -r 44100 -c 2 -b 16 '" + mix.string() + "' synth 300 pinknoise vol 0." +
                           std::to_string(2 + i));
    mixes += (mixes.empty() ? "" : ":") + mix.string();
  }
  // The bound travels in the argument text to the probe itself; it has to leave room for both the
  // legs at rest and those run while the mixes are being made.
  ProbeRun run = window_probe("self-test-quit --bound=400", "TARVIK_AUTOTEST='" + dir.path.string() +
                                                                "' TARVIK_JOBS=1 WINDOW_PROBE_MIXES='" + mixes + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"idle-question", "idle-close-settings", "about-open", "idle-close-open-about", "vetoed-close",
                      "idle-system-quit", "idle-alive", "mixes-added", "make-started", "making-question",
                      "making-close-settings", "making-close-main", "making-system-quit", "making-alive"});
  for (const char* l :
       {"] self-test: closed the settings window: closed true, dialogs 0\n",
        "] self-test: closed the about window: closed true, dialogs 0\n",
        "] self-test: closed the settings window: closed false, dialogs 0\n",
        "] self-test: closed the main window: closed false, dialogs 1\n"}) {
    EXPECT_NE(run.output.find(l), std::string::npos) << l << run.output;
  }
  // The search above accepts a text that occurs once or more, so the total is checked separately:
  // five closings were tried and reported.
  EXPECT_EQ(occurrences(run.output, "] self-test: closed the "), 5u) << run.output;
}

TEST(SelfTestLegs, CloseMainRun) {
  tarvik::test::TempDir dir;
  // Shared by the three runs below, which differ in the scenario alone.
  const std::string env = "TARVIK_AUTOTEST='" + dir.path.string() + "' TARVIK_AUTOTEST_CLOSE_MAIN=1 TARVIK_AUTOTEST_SKIP=rest";
  {
    ProbeRun run = window_probe("close-main-leg", env);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string first = "autotest: close-main: open [\"main\", \"settings\", \"about\"]; closing the main window with nothing running\n";
    const std::string second = "autotest: close-main: the settings and about windows closed with the main window; the app quit\n";
    const std::string third = "autotest: done\n";
    const auto a = run.output.find(first), b = run.output.find(second), c = run.output.find(third);
    // The checks against npos are needed beside the order: npos is the largest value, so a missing
    // third line would still satisfy b < c.
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c)
        << run.output;
    EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
  }
  {
    ProbeRun run = window_probe("close-main-busy", env);
    EXPECT_EQ(run.status, 0) << run.output;
    expect_passed(run, {"close-main-refused"});
    // A refused leg must stop before its opening line, which would say that it had begun closing
    // windows.
    EXPECT_EQ(run.output.find("autotest: close-main: open"), std::string::npos) << run.output;
  }
  {
    ProbeRun run = window_probe("close-main-veto", env);
    // A window that stays open makes the leg fail, and the failure must reach the exit status as
    // well as the output.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(occurrences(run.output, "autotest: FAILED — the main window closed and [\"about\"] stayed open 3 s after "
                                      "it; the app did not quit (close-main leg)\n"),
              1u)
        << run.output;
    // The failure is the run's one verdict, so the closing line of a good run must not follow it.
    EXPECT_EQ(run.output.find("autotest: done"), std::string::npos) << run.output;
  }
}

}  // namespace
