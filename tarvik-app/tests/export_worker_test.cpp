// The "export" worker seen from the window: a staged release of three tracks
// and its events, a track that fails halfway, a worker that panics or cannot
// start, an old staging folder that cannot be cleared, and opening the
// finished folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "export_fixture.hpp"
#include "fault_seams.hpp"
#include "tarvik/app/commands/export_release.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/headless/release_mode.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::test_export {
using model::ModelGuard;
using model::TrackEntry;
using model::release_base;
namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Every item must be a string; get throws on another type, which fails the test.
std::vector<std::string> texts(const nlohmann::json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

// Counts matching lines, not matches. The search accepts a hit anywhere in a line, so patterns
// meant for a whole line carry their own ^ and $.
std::size_t count_lines(const std::string& log, const std::regex& pattern) {
  std::size_t n = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) n += std::regex_search(line, pattern) ? 1 : 0;
  return n;
}

// Runs one full release over a planted leftover folder, then checks the disk, the progress events,
// the done event, the log and the model in turn.
TEST(ExportWorker, ThreeTracksAreStagedThenNamedWithTheirCoverAndReport) {
  ExportFixture f(3);
  ASSERT_TRUE(f.make());
  std::string name, base;
  std::vector<std::string> bases;
  double level = 0.0;
  {
    // The expected names and level are copied out here, so the guard is gone before the export
    // starts and the later checks compare with values from before it.
    ModelGuard m = f.model();
    m->metadata.cover = png_bytes();
    m->metadata.cover_mime = "image/png";
    m->metadata.cover_name = "front.png";
    name = m->release_folder_name();
    base = release_base(*m);
    for (const TrackEntry& t : m->tracks) bases.push_back(t.export_base);
    level = *m->release_level;
  }
  // The staging folder is a sibling of the final one, with a suffix on the same name. Creating it
  // beforehand imitates an export that was cut short.
  const fs::path staging = f.out / (name + " (writing…)");
  const fs::path final = f.out / name;
  const fs::path outside = f.dir.path / "outside";
  fs::create_directories(staging);
  fs::create_directories(outside);
  write_bytes(staging / "stale.txt", "old");
  write_bytes(outside / "keep.txt", "mine");
  // Clearing the leftover must remove the link itself; following it would delete keep.txt outside
  // the release.
  fs::create_directory_symlink(outside, staging / "link");

  // Filled once by the event callback and read after the export has ended. Only the flag is
  // atomic, because it alone decides which call may write the other fields.
  struct AtFirstFile {
    std::atomic<bool> seen{false};
    bool staging = false, final = false;
    std::size_t held = 0;
  } first;
  // Taken as a baseline, so the check is on the difference and not on an absolute count.
  const std::size_t held_before = runtime::priority::Activity::held();
  f.recording->watch = [&](const test_export::Event& e) {
    // The exchange stands last in the condition, so events of other kinds do not use up the single
    // slot and only the first file event gets past it.
    if (e.name != "export-progress" || e.payload["kind"] != "file" || first.seen.exchange(true)) return;
    first.staging = fs::exists(staging);
    first.final = fs::exists(final);
    first.held = runtime::priority::Activity::held();
  };
  f.clear_events();
  CaptureStderr();
  // The 24-48 row is asked for so that it is refused: each track must then report one skip and
  // still deliver its 16-bit files.
  ASSERT_TRUE(export_release(f.app, request(f.out, {"16-44.1", "24-48"}, {"wav", "flac"})));
  // The result is kept and the capture closed before the assertion, since a failing ASSERT returns
  // at once and would leave stderr captured.
  const bool ended = f.export_ended();
  const std::string log = GetCapturedStderr();
  ASSERT_TRUE(ended);

  EXPECT_TRUE(first.seen);
  EXPECT_TRUE(first.staging) << "the files are written into the staging folder";
  EXPECT_FALSE(first.final) << "the final name is given only at the end";
  EXPECT_EQ(first.held, held_before + 1) << "the export holds one activity while it writes";
  EXPECT_EQ(runtime::priority::Activity::held(), held_before);

  // The finished folder: exactly the planned names, the old staging gone and
  // what its link pointed at untouched.
  std::vector<std::string> planned;
  // Three tracks in two containers give six audio files; the cover and the report make eight. The
  // list is sorted for the comparison with the folder listing.
  for (const std::string& b : bases)
    for (const char* ext : {"wav", "flac"}) planned.push_back(b + " 16-44.1." + ext);
  planned.push_back(base + ".png");
  planned.push_back(base + " report.txt");
  std::sort(planned.begin(), planned.end());
  EXPECT_EQ(listing(final), planned);
  // The release is the only entry left, so no staging folder remains beside it.
  EXPECT_EQ(listing(f.out), std::vector<std::string>{name});
  EXPECT_EQ(listing(outside), std::vector<std::string>{"keep.txt"});

  // Per job, a "track" event just before its master is made.
  const auto progress = f.events("export-progress");
  for (std::size_t p = 0; p < 3; ++p) {
    const std::string making = "track " + std::to_string(p + 1) + " of 3: making the master";
    // The stage text counts tracks from 1, while the event's index counts from 0.
    const auto stage = std::find_if(progress.begin(), progress.end(), [&](const auto& e) { return e.payload["stage"] == making; });
    ASSERT_NE(stage, progress.end()) << making;
    const auto track = std::find_if(progress.begin(), progress.end(), [&](const auto& e) {
      return e.payload["kind"] == "track" && e.payload["index"] == p;
    });
    ASSERT_NE(track, progress.end());
    EXPECT_LT(track - progress.begin(), stage - progress.begin());
    // Compared as raw text because the key order and the explicit null row are part of what is
    // checked. The name is inserted unescaped, so it must hold no quotes or backslashes.
    EXPECT_EQ(track->raw, "{\"kind\":\"track\",\"stage\":\"track " + std::to_string(p + 1) +
                              " of 3\",\"row\":null,\"index\":" + std::to_string(p) + ",\"total\":3,\"name\":\"" +
                              bases[p] + "\",\"done\":false}");
  }

  const auto dones = f.events("export-done");
  ASSERT_EQ(dones.size(), 1u);
  const std::string& raw = dones[0].raw;
  // Each search starts where the previous key was found, so a key that comes too early is missed
  // and fails the test.
  std::size_t at = 0;
  for (const char* key : {"ok", "error", "written", "skipped", "notes", "engine_notes", "mp3", "seconds",
                          "target_line", "landing", "folder"}) {
    const std::size_t found = raw.find("\"" + std::string(key) + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " in order in " << raw;
    at = found;
  }
  const auto& done = dones[0].payload;
  EXPECT_EQ(done["ok"], true);
  EXPECT_TRUE(done["error"].is_null());
  EXPECT_TRUE(done["mp3"].is_null());
  const auto written = texts(done["written"]);
  ASSERT_EQ(written.size(), planned.size());
  EXPECT_EQ(written.back(), base + " report.txt");
  // The reverse search finds a track's last file, and rend() - last_of - 1 turns it into a forward
  // index. With track 1's files at 0 and 1, last_of is six steps from rbegin, rend() - last_of is
  // 2, and the index 1 lies before track 2's first file at 2.
  for (std::size_t p = 0; p + 1 < bases.size(); ++p) {
    const auto last_of = std::find_if(written.rbegin(), written.rend(), [&](const std::string& w) { return w.starts_with(bases[p]); });
    const auto first_next = std::find_if(written.begin(), written.end(), [&](const std::string& w) { return w.starts_with(bases[p + 1]); });
    EXPECT_LT(written.rend() - last_of - 1, first_next - written.begin()) << "written in job order";
  }
  const auto skipped = texts(done["skipped"]);
  ASSERT_EQ(skipped.size(), 3u) << done.dump();
  // The skipped row is reported once per track, with the track's name in front so the lines stay
  // distinct.
  for (std::size_t p = 0; p < 3; ++p) {
    EXPECT_TRUE(skipped[p].starts_with(bases[p] + " — ")) << skipped[p];
    EXPECT_NE(skipped[p].find("48"), std::string::npos) << skipped[p];
  }
  for (const char* list : {"notes", "engine_notes", "skipped"}) {
    auto lines = texts(done[list]);
    // Sorting brings equal texts together, so adjacent_find catches repeats wherever they stood in
    // the list.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end()) << list << ": no text twice";
  }
  EXPECT_EQ(done["target_line"], core::text::format("release target {:.2} LUFS", level));
  // The path must already be the final one; a path into the staging folder would be dead once the
  // release has its name.
  EXPECT_TRUE(done["landing"].get<std::string>().ends_with(" The report: " + (final / (base + " report.txt")).string()))
      << done["landing"];
  // Only the folder's name is sent here; the full path is kept in the model's exported_folder.
  EXPECT_EQ(done["folder"], name);
  EXPECT_GE(done["seconds"].get<double>(), 0.0);

  // Each pattern is anchored and must match exactly one line, so a message logged once per track
  // would fail as well.
  EXPECT_EQ(count_lines(log, std::regex(R"(^\[timing \d+\.\d{3}\] release export started: 3 track\(s\)$)")), 1u) << log;
  EXPECT_EQ(count_lines(log, std::regex(R"(^\[timing \d+\.\d{3}\] release export: 2 track\(s\) at a time$)")), 1u) << log;
  EXPECT_EQ(count_lines(log, std::regex(R"(^\[timing \d+\.\d{3}\] release export finished: 3 of 3 track\(s\) in \d+\.\d s$)")), 1u) << log;

  {
    ModelGuard m = f.model();
    EXPECT_FALSE(m->exporting);
    EXPECT_FALSE(m->error);
    EXPECT_EQ(m->exported_folder, final);
  }
  // With this variable set, showing the folder returns its path and logs it without opening a file
  // manager.
  test::ScopedEnv autotest{"TARVIK_AUTOTEST", "1"};
  const auto shown = show_exported_folder(f.app);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, final.string());
}

// Relies on the tracks running one after another: the first is complete and the third not begun
// when the second fails.
TEST(ExportWorker, AFailingTrackLeavesTheStagingFolderAndNoReport) {
  ExportFixture f(3, "1");
  ASSERT_TRUE(f.make());
  std::string name;
  std::vector<std::string> bases;
  {
    ModelGuard m = f.model();
    name = m->release_folder_name();
    for (const TrackEntry& t : m->tracks) bases.push_back(t.export_base);
  }
  // The source goes away only after make(), so the loss comes to light when the export reads the
  // track again.
  fs::remove(f.paths[1]);
  // The loader is asked for its own error on the same path, so the expected sentence follows its
  // wording instead of repeating it.
  const auto reader = engine::load(f.paths[1]);
  ASSERT_FALSE(reader);
  f.clear_events();
  ASSERT_TRUE(export_release(f.app, request(f.out, {"16-44.1"}, {"wav"})));
  ASSERT_TRUE(f.export_ended());
  const auto done = f.done();
  const std::string staging_name = name + " (writing…)";
  const std::string sentence = bases[1] + ": " + reader.error() + ". What was written is in “" + staging_name +
                               "”; it is not the finished release.";
  EXPECT_EQ(done["ok"], false);
  EXPECT_EQ(done["error"], sentence);
  // No finished folder is named; the error sentence is what points to the staging folder.
  EXPECT_EQ(done["folder"], "");
  // The first track's file stays on disk and is still reported as written, so the event and the
  // folder agree.
  EXPECT_EQ(texts(done["written"]), std::vector<std::string>{bases[0] + " 16-44.1.wav"});
  EXPECT_EQ(listing(f.out / staging_name), std::vector<std::string>{bases[0] + " 16-44.1.wav"});
  EXPECT_FALSE(fs::exists(f.out / name));
  for (const auto& e : f.events("export-progress"))
    EXPECT_FALSE(e.payload["stage"].get<std::string>().starts_with("track 3 of 3")) << "the third never starts";
  {
    ModelGuard m = f.model();
    EXPECT_FALSE(m->exporting);
    EXPECT_EQ(m->error, sentence);
    // This stays unset after a failure, which is why showing the folder is refused below.
    EXPECT_FALSE(m->exported_folder);
  }
  const auto shown = show_exported_folder(f.app);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "no export has finished yet");
}

// The "export-done" of a worker that never finished its work.
nlohmann::json stopped_done(const std::string& error) {
  // Builds the complete payload so that one comparison covers every field. The integer 0 for
  // seconds also equals 0.0, as JSON numbers are compared by value.
  return {{"ok", false},   {"error", error},  {"written", nlohmann::json::array()}, {"skipped", nlohmann::json::array()},
          {"notes", nlohmann::json::array()}, {"engine_notes", nlohmann::json::array()}, {"mp3", nullptr},
          {"seconds", 0},  {"target_line", ""}, {"landing", ""}, {"folder", ""}};
}

// Runs three exports on one fixture: one that panics, one whose thread cannot start and a normal
// one. The last can succeed only if the first two left the model ready for another export.
TEST(ExportWorker, APanickingWorkerEndsWithOneDoneAndTheNextExportRuns) {
  ExportFixture f(1);
  ASSERT_TRUE(f.make());
  f.clear_events();
  {
    // Scoped to this block so that the later exports do not panic too.
    test::ScopedEnv panic{"TARVIK_PANIC_THREAD", "export"};
    CaptureStderr();
    ASSERT_TRUE(export_release(f.app, request(f.out, {"16-44.1"}, {"wav"})));
    const bool ended = f.export_ended();
    const std::string log = GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_NE(log.find("[thread] the export worker panicked: TARVIK_PANIC_THREAD=export: this worker panicked on "
                       "purpose; its state is cleared\n"),
              std::string::npos)
        << log;
  }
  const std::string error =
      "the export stopped on a bug in Halvane (TARVIK_PANIC_THREAD=export: this worker panicked on purpose)";
  // The person gets one done event, and the model carries the same sentence as the event.
  ASSERT_EQ(f.events("export-done").size(), 1u);
  EXPECT_EQ(f.done(), stopped_done(error));
  EXPECT_FALSE(f.model()->exporting);
  EXPECT_EQ(f.model()->error, error);

  f.clear_events();
  {
    // Starting still returns success here; the failure is delivered as a done event. The event is
    // checked without waiting, so it must have been sent by the time export_release returns.
    const test::ThreadsCannotStart no_threads;
    ASSERT_TRUE(no_threads.ok());
    CaptureStderr();
    ASSERT_TRUE(export_release(f.app, request(f.out, {"16-44.1"}, {"wav"})));
    // Closes the capture and drops its text; this case checks only the event and the model.
    GetCapturedStderr();
  }
  ASSERT_EQ(f.events("export-done").size(), 1u);
  EXPECT_TRUE(f.done()["error"].get<std::string>().starts_with("the export stopped on a bug in Halvane (failed to spawn thread: "))
      << f.done();
  EXPECT_FALSE(f.model()->exporting);

  f.clear_events();
  ASSERT_TRUE(export_release(f.app, request(f.out, {"16-44.1"}, {"wav"})));
  ASSERT_TRUE(f.export_ended());
  EXPECT_EQ(f.done()["ok"], true) << f.done();
}

TEST(ExportWorker, AStagingFolderThatCannotBeClearedExportsNoTrack) {
  ExportFixture f(2);
  ASSERT_TRUE(f.make());
  const std::string name = f.model()->release_folder_name();
  const fs::path staging = f.out / (name + " (writing…)");
  fs::create_directories(staging);
  // The text returned by the hook stands for a failed clearing. Forcing it this way does not
  // depend on folder permissions, which a privileged user can bypass.
  commands::set_clear_staging_for_tests([](const fs::path&) { return std::optional<std::string>("Permission denied"); });
  f.clear_events();
  ASSERT_TRUE(export_release(f.app, request(f.out, {"16-44.1"}, {"wav"})));
  ASSERT_TRUE(f.export_ended());
  const auto done = f.done();
  // Nothing of this export is in that folder: the sentence does not send the
  // person there.
  EXPECT_EQ(done["error"], "the unfinished folder from an earlier export could not be cleared: " + staging.string() +
                               ": Permission denied. Nothing of the release was written.")
      << done;
  EXPECT_TRUE(done["written"].empty());
  EXPECT_TRUE(f.events("export-progress").empty()) << "no track exported";
  // Still empty, so the failed export did not fall back to writing among the leftovers.
  EXPECT_TRUE(listing(staging).empty());
}

// No folder can be created below a regular file. The request itself is accepted, and the failure
// arrives in the done event.
TEST(ExportWorker, ADirThatIsAFileFailsTheFirstJob) {
  ExportFixture f(1);
  ASSERT_TRUE(f.make());
  write_bytes(f.dir.path / "a file", "x");
  ASSERT_TRUE(export_release(f.app, request(f.dir.path / "a file", {"16-44.1"}, {"wav"})));
  ASSERT_TRUE(f.export_ended());
  const std::string error = f.done()["error"].get<std::string>();
  // Only this fragment is checked, which leaves the rest of the message free to vary.
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  EXPECT_EQ(f.done()["ok"], false);
}

// The referee: the command-line release mode on the same inputs, profile and
// deliveries writes the same files as the window, its names numbered as the
// window's list numbers them, and the same audio, byte for byte.
TEST(ExportWorker, AudioEqualsTheCommandLineReleaseByteForByte) {
  ExportFixture f(2);
  ASSERT_TRUE(f.make());
  std::string name;
  {
    ModelGuard m = f.model();
    name = m->release_folder_name();
  }
  ASSERT_TRUE(export_release(f.app, request(f.out, {"16-44.1", "24-44.1"}, {"wav", "flac"})));
  ASSERT_TRUE(f.export_ended());
  ASSERT_EQ(f.done()["ok"], true) << f.done();

  const fs::path headless = f.dir.path / "headless";
  testing::internal::CaptureStdout();
  // The paths follow "--" in the same order as the window's tracks, since the numbering in the
  // file names depends on it.
  const auto ran = headless::headless_release({headless.string(), "--rows", "16-44.1,24-44.1", "--containers",
                                               "wav,flac", "--", f.paths[0].string(), f.paths[1].string()});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ran) << ran.error();
  std::size_t compared = 0;
  for (const std::string& file : listing(f.out / name)) {
    // Text files are left out, as the comparison is about the audio.
    if (file.ends_with(".txt")) continue;
    ASSERT_TRUE(fs::exists(headless / file)) << file;
    std::ifstream a(f.out / name / file, std::ios::binary), b(headless / file, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration; the empty
    // braces are the end-of-stream iterator.
    const std::string ab((std::istreambuf_iterator<char>(a)), {}), bb((std::istreambuf_iterator<char>(b)), {});
    EXPECT_TRUE(ab == bb) << file << " differs";
    ++compared;
  }
  // Two tracks, two rows and two containers make eight files. The count also keeps an empty
  // listing from passing the loop unnoticed.
  EXPECT_EQ(compared, 8u);
}

TEST(ShowExportedFolder, SelfTestLogsOnlyAStubToolGetsThePathAndNoToolIsRefused) {
  // No tracks are needed: the finished folder is set in the model by hand, with a space in its
  // name to test how the path is passed on.
  ExportFixture f(0);
  const fs::path folder = f.dir.path / "My Release";
  fs::create_directories(folder);
  f.model()->exported_folder = folder;
  {
    test::ScopedEnv autotest{"TARVIK_AUTOTEST", "1"};
    test::ScopedEnv path{"PATH", ""};
    CaptureStderr();
    const auto shown = show_exported_folder(f.app);
    const std::string log = GetCapturedStderr();
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, folder.string());
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[export \d+\.\d{3}\] show: )" + std::string(".*My Release") +
                                                  R"( \(not opened: the self-test\)\n)")))
        << log;
  }
  const fs::path bin = f.dir.path / "bin";
  const fs::path got = f.dir.path / "got.txt";
  fs::create_directories(bin);
  // The stub records its argument count and each argument, all ended by "|". It writes to a .part
  // file and renames it, so the wait below cannot read a half-written result.
  write_bytes(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + got.string() + ".part'\nmv '" +
                                   got.string() + ".part' '" + got.string() + "'\n");
  // Without the execute permission the stub could not be run as a program.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  {
    // The stub's folder comes first so that it wins over an installed xdg-open; the system folders
    // are still needed for the script's mv.
    test::ScopedEnv path{"PATH", (bin.string() + ":/usr/bin:/bin").c_str()};
    const auto shown = show_exported_folder(f.app);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, folder.string());
  }
  // The call may return before the tool has done its work, so the result is polled for up to the
  // deadline.
  const auto until = std::chrono::steady_clock::now() + test_export::deadline;
  while (!fs::exists(got) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(got)) << "the tool was started";
  std::ifstream in(got);
  const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One argument, with the space intact: the path was neither split nor handed over in pieces.
  EXPECT_EQ(args, "1|" + folder.string() + "|");
  {
    // A real folder without programs on the search path, so looking up xdg-open finds nothing.
    const fs::path empty = f.dir.path / "empty";
    fs::create_directories(empty);
    test::ScopedEnv path{"PATH", empty.string().c_str()};
    const auto shown = show_exported_folder(f.app);
    ASSERT_FALSE(shown);
    // The folder is there: the words name the missing tool, not the folder.
    EXPECT_EQ(shown.error(), folder.string() +
                                 " could not be opened: no program to open folders was found (xdg-open is not installed)");
  }
}

}  // namespace
}  // namespace tarvik::app::test_export
