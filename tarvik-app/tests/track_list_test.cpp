// The track list's commands on real files: what a folder adds, what is
// flagged, the add note, the log lines, the activity rules, the masters a
// change discards, where the focus goes and the counters that make running
// work stale.
#include "tarvik/app/commands/track_list.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "command_fixture.hpp"
#include "scoped_env.hpp"
#include "tarvik/app/commands/analyse_queue.hpp"
#include "tarvik/app/commands/focus.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::app {
using commands::FocusTake;
using commands::add_paths;
using commands::analyse_queue;
using commands::begin_focus;
using commands::focus_track_at;
using commands::move_track;
using commands::open_file;
using commands::remove_flagged;
using commands::remove_track;
using model::AppHandle;
using model::FlaggedEntry;
using model::Model;
using model::ModelGuard;
using model::TrackEntry;
using model::TrackState;
namespace {

namespace fs = std::filesystem;
using test_commands::CommandFixture;
using tarvik::test::write_bytes;
using test_commands::write_wav;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Runs the list's commands on a fixture's model and checks the model, the readouts sent and the
// lines written to stderr. The adding tests probe real files in a temporary folder, the tests of
// discarded masters start from a track that was really analysed, and most focus tests use invented
// paths because moving the focus reads no audio. A guard from the fixture holds the model locked,
// so it has to be released before a command that locks the model is called. Each capture of stderr
// has to be ended before the next begins. The two sentences here are the exact refusals expected
// during making and exporting.
constexpr const char* making_sentence = "the masters are being made; the rest of the window waits until they are";
constexpr const char* exporting_sentence = "the export is writing; nothing can be done until it has";

// Writes a tenth of a second of stereo at 48000 Hz. The assertion needs a function returning void
// and leaves this helper alone: a failed write marks the test as failed, but the caller goes on.
void write_flac(const fs::path& path) {
  std::vector<std::vector<std::int32_t>> codes(2, std::vector<std::int32_t>(4800));
  // Both channels get the same ramp, which wraps within -1000 to 999: i = 0 gives -1000, and i =
  // 55 gives 2035 % 2000 - 1000 = -965.
  for (std::size_t i = 0; i < 4800; ++i) codes[0][i] = codes[1][i] = static_cast<std::int32_t>((i * 37) % 2000) - 1000;
  ASSERT_TRUE(io::write::write_codes(path, io::write::Container::Flac, codes, true, 48000));
}

// The folder of the list's tests: three files this reads (one of them a link
// to a WAV outside), a text and an MP3 file, a broken link and a subfolder
// with a WAV in it.
struct Folder {
  test::TempDir dir;
  fs::path music = dir.path / "music";
  Folder() {
    // Creates `music` as well as `sub`, so the files below have their folder.
    fs::create_directories(music / "sub");
    write_flac(music / "b.flac");
    write_wav(music / "A.wav");
    write_bytes(music / "notes.txt", "liner notes");
    // The length is given because the bytes end in a zero, which a plain C string would lose.
    write_bytes(music / "c.mp3", std::string("\xFF\xFB\x90\x00", 4) + std::string(400, '\0'));
    write_wav(dir.path / "outside.wav");
    // The list is expected to show the link's own name, link.wav, and not its target's.
    fs::create_symlink(dir.path / "outside.wav", music / "link.wav");
    // A link without a target is passed over when its folder is listed: it is neither probed nor
    // flagged. A missing file named directly is flagged instead.
    fs::create_symlink(dir.path / "nowhere.wav", music / "broken.wav");
    // Folders are read one level deep, so d.wav must not turn up in the list.
    write_wav(music / "sub" / "d.wav");
  }
};

// Gives file names without their folder, since the temporary folder's path differs from run to
// run.
std::vector<std::string> track_paths(const Model& m) {
  std::vector<std::string> out;
  for (const TrackEntry& t : m.tracks) out.push_back(t.path.filename().string());
  return out;
}

// The pattern may match anywhere in the log, so a test that means the whole log has to anchor it
// with ^ and $ itself.
bool has_line(const std::string& log, const std::string& pattern) {
  return std::regex_search(log, std::regex(pattern));
}

// A timestamp and a duration as the log writes them.
const std::string t = R"(\d+\.\d{3})";

TEST(AddTracks, AFolderAddsItsAudioFilesInByteOrderAndFocusesTheFirst) {
  Folder folder;
  CommandFixture f;
  CaptureStderr();
  ASSERT_TRUE(add_paths(f.app, {folder.music.string()}));
  const std::string log = GetCapturedStderr();
  {
    ModelGuard m = f.model();
    // Byte order puts capitals before small letters: "A" is 65, "b" is 98 and "l" is 108.
    EXPECT_EQ(track_paths(*m), (std::vector<std::string>{"A.wav", "b.flac", "link.wav"}));
    std::vector<std::string> bases;
    for (const TrackEntry& track : m->tracks) bases.push_back(track.export_base);
    // A base is the position in two digits, the file name without its extension, and the word
    // master.
    EXPECT_EQ(bases, (std::vector<std::string>{"01 A master", "02 b master", "03 link master"}));
    EXPECT_EQ(m->focused, 0u);
    EXPECT_FALSE(m->session);
    EXPECT_TRUE(m->flagged.empty());
    EXPECT_EQ(m->add_note, "");
    EXPECT_EQ(m->scan_generation, 1u);
    EXPECT_EQ(m->load_generation, 0u);  // the focus moved, nothing is read
  }
  // Three files are counted: the text file, the MP3, the broken link and the subfolder were left
  // out before the probe. The anchors also show that this is the log's one line.
  EXPECT_TRUE(has_line(log, "^\\[probe " + t + "\\] 3 file\\(s\\) probed in " + t + " ms, 0 flagged\n$")) << log;
  ASSERT_EQ(f.readouts(), 1u);
  EXPECT_EQ(f.last()["tracks"].size(), 3u);
  EXPECT_EQ(f.last()["focused"], 0);
}

TEST(AddTracks, UnreadableFilesAreFlaggedOnceAndListedOnesNamedInTheNote) {
  Folder folder;
  CommandFixture f;
  CaptureStderr();
  // Fills the list first, so that the second call meets the folder's three files as already
  // listed.
  ASSERT_TRUE(add_paths(f.app, {folder.music.string()}));
  GetCapturedStderr();

  const fs::path& dir = folder.dir.path;
  write_bytes(dir / "empty.wav", "");
  write_bytes(dir / "text.wav", "this is not a sound at all");
  // Opening a pipe for reading normally waits for a writer, and none comes here. The probe has to
  // turn it away without waiting, or this test would hang.
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  // Left out of the paths below; it is added later, as the file given twice.
  write_wav(dir / "new.wav");
  const std::vector<std::string> paths{folder.music.string(), (dir / "empty.wav").string(), (dir / "text.wav").string(),
                                       (dir / "missing.wav").string(), (dir / "pipe.wav").string()};
  CaptureStderr();
  ASSERT_TRUE(add_paths(f.app, paths));
  const std::string log = GetCapturedStderr();

  ModelGuard m = f.model();
  EXPECT_EQ(track_paths(*m), (std::vector<std::string>{"A.wav", "b.flac", "link.wav"}));
  struct Expected {
    const char* name;
    const char* words;
  };
  // In the order the paths were given, which is the order the flagged list must keep.
  const std::vector<Expected> expected{{"empty.wav", "the file is empty"},
                                       {"text.wav", "not an audio file"},
                                       {"missing.wav", "the file could not be read"},
                                       {"pipe.wav", "the file could not be read"}};
  ASSERT_EQ(m->flagged.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const FlaggedEntry& entry = m->flagged[i];
    EXPECT_EQ(entry.path, dir / expected[i].name);
    EXPECT_EQ(entry.words, expected[i].words);
    // The line is put together from the entry itself, so the log and the list have to agree on the
    // detail without its wording being pinned here.
    const std::string shown = core::display_path(entry.path) + ": " + entry.words + " (" + entry.detail + ")\n";
    const std::size_t at = log.find("] flagged " + shown);
    ASSERT_NE(at, std::string::npos) << log;
    // The text is looked up with a plain find, so the path needs no escaping for a regex. The log
    // is then cut just after the bracket that closes the timestamp, which lets $ hold the
    // timestamp directly before the flagged text.
    EXPECT_TRUE(has_line(log.substr(0, at + 1), "(^|\n)\\[add " + t + "\\]$")) << log;
  }
  EXPECT_EQ(m->add_note, "A.wav, b.flac, link.wav are already in the list");
  // Seven are three from the folder and four named directly: files already in the list are still
  // probed and counted.
  EXPECT_TRUE(has_line(log, "\\[probe " + t + "\\] 7 file\\(s\\) probed in " + t + " ms, 4 flagged\n")) << log;
  EXPECT_TRUE(has_line(log, "\\[add " + t + "\\] A.wav, b.flac, link.wav are already in the list\n")) << log;
  EXPECT_EQ(m->focused, 0u);  // the focused track holds no failure: it stays

  // A file given twice is added once; a flagged one offered again is named,
  // not flagged twice.
  m.unlock();
  CaptureStderr();
  ASSERT_TRUE(add_paths(f.app, {(dir / "new.wav").string(), (dir / "new.wav").string()}));
  // The first of the two is added and the second is met as already listed, so one call both adds
  // the file and names it in the note.
  EXPECT_EQ(f.model()->add_note, "new.wav is already in the list");
  ASSERT_TRUE(add_paths(f.app, {(dir / "empty.wav").string()}));
  GetCapturedStderr();
  EXPECT_EQ(track_paths(*f.model()), (std::vector<std::string>{"A.wav", "b.flac", "link.wav", "new.wav"}));
  // Still the four from before: the repeated empty.wav did not become a fifth.
  EXPECT_EQ(f.model()->flagged.size(), 4u);
  EXPECT_EQ(f.model()->add_note, "empty.wav is already in the list");
}

TEST(AddTracks, AFolderWithoutAudioRefusesTheWholeCall) {
  test::TempDir dir;
  fs::create_directories(dir.path / "empty");
  fs::create_directories(dir.path / "texts");
  write_bytes(dir.path / "texts" / "a.txt", "words");
  write_wav(dir.path / "good.wav");
  for (const char* folder : {"empty", "texts"}) {
    CommandFixture f;
    const fs::path path = dir.path / folder;
    CaptureStderr();
    // The good file comes first, yet it is not added: the folders are looked into before anything
    // is probed or put in the list.
    const auto added = add_paths(f.app, {(dir.path / "good.wav").string(), path.string()});
    const std::string log = GetCapturedStderr();
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), path.string() + " holds no audio this reads");
    EXPECT_EQ(log, "");  // nothing was probed
    EXPECT_TRUE(f.model()->tracks.empty());
    // An accepted call raises this counter even with no paths, so zero shows that the refusal came
    // earlier.
    EXPECT_EQ(f.model()->scan_generation, 0u);
    EXPECT_EQ(f.readouts(), 0u);
  }
}

// Runs `body` while every file descriptor the process may open is taken, so
// that listing a folder fails even for a user whom permissions do not stop.
void with_no_descriptors_left(const std::function<void()>& body) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards without special
  // rights. The low number also keeps the loop below short.
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  // Opens until the system refuses, which leaves no number free below the limit.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  body();
  // The numbers taken have to be given back, or the rest of the test program would run short of
  // them.
  for (const int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST(AddTracks, AFolderThatCannotBeListedRefusesTheCall) {
  test::TempDir dir;
  write_wav(dir.path / "a.wav");
  CommandFixture f;
  core::Result<void> added;
  // The call alone runs without descriptors. Its result is kept and checked afterwards, when files
  // can be opened again.
  with_no_descriptors_left([&] { added = add_paths(f.app, {dir.path.string()}); });
  ASSERT_FALSE(added);
  // The end is the system's own text for the error, so the refusal tells why the folder could not
  // be listed.
  EXPECT_EQ(added.error(), "cannot read " + dir.path.string() + ": Too many open files");
  EXPECT_TRUE(f.model()->tracks.empty());
  EXPECT_EQ(f.readouts(), 0u);
}

TEST(AddTracks, TheUnflagSwitchAddsWithoutProbing) {
  test::TempDir dir;
  // Text under a .wav name, which a probe would flag. That it is listed instead shows that the
  // probe did not run.
  write_bytes(dir.path / "words.wav", "not audio");
  test::ScopedEnv autotest("TARVIK_AUTOTEST", dir.path.c_str());
  test::ScopedEnv unflag("TARVIK_AUTOTEST_UNFLAG", "1");
  CommandFixture f;
  CaptureStderr();
  ASSERT_TRUE(add_paths(f.app, {(dir.path / "words.wav").string()}));
  const std::string log = GetCapturedStderr();
  EXPECT_EQ(f.model()->tracks.size(), 1u);
  EXPECT_TRUE(f.model()->flagged.empty());
  // The line still counts the file as probed; the words in brackets are what tells a skipped probe
  // apart.
  EXPECT_TRUE(has_line(log, "^\\[probe " + t + "\\] 1 file\\(s\\) probed in " + t +
                                " ms, 0 flagged \\(TARVIK_AUTOTEST_UNFLAG: the probe is skipped\\)\n$"))
      << log;
}

TEST(AddTracks, AnEmptyCallWritesItsLineCountsAndSends) {
  CommandFixture f;
  {
    // An old note and an old error are planted to show that even an empty call clears both. The
    // block ends the guard before the call.
    ModelGuard m = f.model();
    m->add_note = "old.wav is already in the list";
    m->error = "an older failure";
  }
  CaptureStderr();
  ASSERT_TRUE(add_paths(f.app, {}));
  const std::string log = GetCapturedStderr();
  EXPECT_TRUE(has_line(log, "^\\[probe " + t + "\\] 0 file\\(s\\) probed in " + t + " ms, 0 flagged\n$")) << log;
  ModelGuard m = f.model();
  EXPECT_EQ(m->add_note, "");
  EXPECT_FALSE(m->error);
  EXPECT_EQ(m->scan_generation, 1u);
  // There is no track to focus. In a list with tracks and no focus, the same empty call would
  // focus the first.
  EXPECT_FALSE(m->focused);
  EXPECT_EQ(f.readouts(), 1u);
}

// A path counts as listed when it equals a listed one as a path, without asking the file system.
// "/d/./one.wav" has the extra component "." and is added as a second track, although it names the
// same file; "/d//one.wav" has the same components as "/d/one.wav" and is refused as a repeat.
TEST(AddTracks, OpenFileAddsItsOnePath) {
  test::TempDir dir;
  write_wav(dir.path / "one.wav");
  CommandFixture f;
  CaptureStderr();
  ASSERT_TRUE(open_file(f.app, (dir.path / "one.wav").string()));
  ASSERT_TRUE(open_file(f.app, (dir.path / "." / "one.wav").string()));  // not the same path component by component
  ASSERT_TRUE(open_file(f.app, dir.path.string() + "//one.wav"));         // the same path
  GetCapturedStderr();
  ModelGuard m = f.model();
  EXPECT_EQ(m->tracks.size(), 2u);
  EXPECT_EQ(m->add_note, "one.wav is already in the list");
}

// A short mix analysed for real, focused and loaded; then a change of the list.
struct LoadedList {
  test::TempDir dir;
  CommandFixture f;
  LoadedList() {
    write_wav(dir.path / "mix.wav", 1.0, 3);
    write_wav(dir.path / "other.wav", 0.5, 4);
    // Neither this file nor other.wav is listed here; both wait on disk for the tests that add
    // them.
    write_bytes(dir.path / "bad.wav", "nothing");
    {
      ModelGuard m = f.model();
      m->profile = engine::Profile{engine::Profile::streaming};
      m->tracks.emplace_back(dir.path / "mix.wav");
    }
    // The base is copied in a statement of its own, so the guard it was read through is gone
    // before the analysis starts.
    const core::chain::Target base = *f.model()->target_base();
    CaptureStderr();
    analyse_queue(*f.app.state, base, 1, {}, {});
    GetCapturedStderr();
    ModelGuard m = f.model();
    // These checks stop a failed analysis from passing unseen: without a made master, the tests
    // below would have nothing to discard.
    EXPECT_EQ(m->tracks[0].state, TrackState::done);
    EXPECT_EQ(m->made, 1u);
    // Set directly and not through focus_track_at, so no load is started.
    m->focused = 0;
  }
};

TEST(ListChanges, ANewFileDiscardsTheMadeMasters) {
  LoadedList made;
  const std::uint64_t scan = made.f.model()->scan_generation;
  CaptureStderr();
  ASSERT_TRUE(add_paths(made.f.app, {(made.dir.path / "other.wav").string()}));
  const std::string log = GetCapturedStderr();
  EXPECT_TRUE(has_line(log, "\\[flow " + t + "\\] the list changed with masters made: the masters are discarded\n"))
      << log;
  ModelGuard m = made.f.model();
  EXPECT_EQ(m->made, 0u);
  EXPECT_FALSE(m->tracks[0].analysis);
  // An add alone raises the counter by one; discarding the masters accounts for the second step.
  EXPECT_EQ(m->scan_generation, scan + 2);
  EXPECT_EQ(m->focused, 0u);  // the focused track did not fail
  // The old track goes back to queued together with the new one, because its analysis was dropped.
  for (const auto& row : made.f.last()["tracks"]) EXPECT_EQ(row["state"], "queued");
  EXPECT_EQ(made.f.last()["made"], 0);
}

// One path is already listed, one is not audio and one does not exist. Nothing is appended, so the
// master stays and no [flow line is written.
TEST(ListChanges, OnlyListedOrUnreadableFilesDiscardNothing) {
  LoadedList made;
  CaptureStderr();
  ASSERT_TRUE(add_paths(made.f.app, {(made.dir.path / "mix.wav").string(), (made.dir.path / "bad.wav").string(),
                                     (made.dir.path / "gone.wav").string()}));
  const std::string log = GetCapturedStderr();
  EXPECT_EQ(log.find("[flow"), std::string::npos) << log;
  ModelGuard m = made.f.model();
  EXPECT_EQ(m->made, 1u);
  EXPECT_TRUE(m->tracks[0].analysis);
  EXPECT_EQ(m->tracks[0].state, TrackState::done);
  EXPECT_EQ(m->flagged.size(), 2u);
  EXPECT_EQ(m->focused, 0u);
  // The note names the listed file alone; the two unreadable ones are told by their flagged
  // entries.
  EXPECT_EQ(m->add_note, "mix.wav is already in the list");
}

TEST(ListChanges, RemovingAndMovingDiscardTheMastersToo) {
  for (const bool remove : {true, false}) {
    // Built anew in each round, since the first change uses up the made master.
    LoadedList made;
    CaptureStderr();
    ASSERT_TRUE(add_paths(made.f.app, {}));  // nothing appended: masters stay
    GetCapturedStderr();
    ASSERT_TRUE(made.f.model()->tracks[0].analysis);
    {
      ModelGuard m = made.f.model();
      m->tracks.emplace_back(made.dir.path / "other.wav");  // listed without discarding, for the test
    }
    // Read after the empty add above, which has already raised the counter by one.
    const std::uint64_t scan = made.f.model()->scan_generation;
    CaptureStderr();
    // Both act on other.wav, which has no master of its own. The master of mix.wav is discarded
    // all the same, since any change of the list drops them all.
    ASSERT_TRUE(remove ? remove_track(made.f.app, 1) : move_track(made.f.app, 1, 0));
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find("the list changed with masters made: the masters are discarded"), std::string::npos) << log;
    EXPECT_EQ(made.f.model()->made, 0u);
    EXPECT_EQ(made.f.model()->scan_generation, scan + 2);
  }
}

TEST(ListChanges, RefusedWhileTheMastersAreMadeOrAnExportWrites) {
  test::TempDir dir;
  write_wav(dir.path / "new.wav");
  struct Case {
    bool making;
    const char* sentence;
  };
  for (const Case c : {Case{true, making_sentence}, Case{false, exporting_sentence}}) {
    CommandFixture f;
    {
      ModelGuard m = f.model();
      m->tracks.emplace_back("/music/a.wav");
      m->tracks.emplace_back("/music/b.wav");
      m->flagged.push_back(FlaggedEntry{"/music/bad.wav", "not an audio file", "x"});
      m->focused = 1;
      m->error = "kept";
      (c.making ? m->making : m->exporting) = true;
    }
    CaptureStderr();
    // Moving 0 to 0 is refused here too, though it changes nothing when the window is idle: the
    // activity is checked before the shortcut for an unmoved track.
    const std::vector<core::Result<void>> answers{add_paths(f.app, {(dir.path / "new.wav").string()}),
                                                  remove_track(f.app, 0), move_track(f.app, 0, 0),
                                                  move_track(f.app, 0, 1), remove_flagged(f.app, 0)};
    const std::string log = GetCapturedStderr();
    for (const auto& answer : answers) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.sentence);
    }
    EXPECT_NE(log.find("[probe "), std::string::npos);  // the probing was done before the refusal
    ModelGuard m = f.model();
    EXPECT_EQ(m->tracks.size(), 2u);
    EXPECT_EQ(m->tracks[0].path, "/music/a.wav");
    EXPECT_EQ(m->flagged.size(), 1u);
    EXPECT_EQ(m->focused, 1u);
    EXPECT_EQ(m->error, "kept");
    // The add did its probing but was refused before it touched the counter, so work already
    // running is not made stale.
    EXPECT_EQ(m->scan_generation, 0u);
    EXPECT_EQ(f.readouts(), 0u);
  }
}

// ---- the focus and the counters ----

// A list of tracks `names` under "/music" (no files needed), focused at
// `focus`, with a loaded session when `session`.
Model listed(std::initializer_list<const char*> names, std::optional<std::size_t> focus, bool session) {
  Model m;
  for (const char* name : names) m.tracks.emplace_back(fs::path("/music") / name);
  // The tracks are put in without a command, so their export bases have to be numbered by hand.
  Model::renumber_bases(m.tracks);
  m.focused = focus;
  // The selection gives the session something recognisable, which a later test finds again on the
  // track that was left.
  if (session) m.session.emplace().selection = {10, 20};
  return m;
}

TEST(Focus, AddingFocusesWhereTheRulesSay) {
  test::TempDir dir;
  for (const char* name : {"x.wav", "y.wav", "z.wav"}) write_wav(dir.path / name);
  const std::vector<std::string> three{(dir.path / "x.wav").string(), (dir.path / "y.wav").string(),
                                       (dir.path / "z.wav").string()};
  const std::vector<std::string> two{three[1], three[2]};
  struct Case {
    const char* what;
    std::function<void(Model&)> setup;
    std::vector<std::string> added;
    std::optional<std::size_t> focus;
  };
  // The focus stays where it is unless its track failed and no session is held; then it goes to
  // the first file added. With nothing focused it goes to index 0, even when no file was added.
  const std::vector<Case> cases{
      {"three files into an empty list", [](Model&) {}, three, 0},
      {"the focus holds a session", [](Model& m) { m = listed({"a.wav"}, 0, true); }, two, 0},
      {"focused track failed", [](Model& m) {
         // The list has indices 0 and 1, so the two new files become 2 and 3, and the focus goes
         // from the failed 1 to 2.
         m = listed({"a.wav", "b.wav"}, 1, false);
         m.tracks[1].state = TrackState::failed;
       }, two, 2},
      {"focused track failed, a session held", [](Model& m) {
         // The same failure, but the session held keeps the focus at 1.
         m = listed({"a.wav", "b.wav"}, 1, true);
         m.tracks[1].state = TrackState::failed;
       }, two, 1},
      {"focused and unloaded", [](Model& m) { m = listed({"a.wav", "b.wav"}, 1, false); }, two, 1},
      {"nothing focused, nothing new", [](Model& m) { m = listed({"a.wav", "b.wav"}, std::nullopt, false); }, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model model;
    c.setup(model);
    CommandFixture f(std::move(model));
    CaptureStderr();
    ASSERT_TRUE(add_paths(f.app, c.added));
    GetCapturedStderr();
    EXPECT_EQ(f.model()->focused, c.focus);
    EXPECT_EQ(f.model()->load_generation, 0u);  // no audio is read
    EXPECT_EQ(f.readouts(), 1u);
  }
}

TEST(Focus, RemovingAndMovingKeepOrMoveTheFocus) {
  struct Case {
    const char* what;
    std::function<Model()> setup;
    std::function<core::Result<void>(const AppHandle&)> act;
    std::optional<std::size_t> focus;
    std::size_t readouts;
    // Counts the changes that make a running load stale. It goes up by two when the focused track
    // is removed and another takes over, and stays at zero when the focus keeps its track.
    std::uint64_t load_generation;  // after, from 0
    std::uint64_t scan_generation;  // after, from 0
    bool session;                   // a session after
  };
  // Removing the focused last of three moves the focus back to 1, the new last; removing the
  // focused first leaves it at 0, now b.wav. Removing before the focus shifts 2 to 1, but it is
  // the same track and the session stays. A moved track takes the focus to its new place and the
  // session ends, even when it was focused already. Moving a track onto its own place leaves the
  // counters and the session alone, but still sends one readout.
  const std::vector<Case> cases{
      {"remove the focused last of three", [] { return listed({"a.wav", "b.wav", "c.wav"}, 2, true); },
       [](const AppHandle& app) { return remove_track(app, 2); }, 1, 2, 2, 1, false},
      {"remove the focused first of three", [] { return listed({"a.wav", "b.wav", "c.wav"}, 0, true); },
       [](const AppHandle& app) { return remove_track(app, 0); }, 0, 2, 2, 1, false},
      {"remove before the focus", [] { return listed({"a.wav", "b.wav", "c.wav"}, 2, true); },
       [](const AppHandle& app) { return remove_track(app, 0); }, 1, 1, 0, 1, true},
      {"remove after the focus", [] { return listed({"a.wav", "b.wav", "c.wav"}, 0, true); },
       [](const AppHandle& app) { return remove_track(app, 1); }, 0, 1, 0, 1, true},
      {"move 2 to 0", [] { return listed({"a.wav", "b.wav", "c.wav"}, 2, true); },
       [](const AppHandle& app) { return move_track(app, 2, 0); }, 0, 1, 0, 1, false},
      {"move 0 to 2 with the focus elsewhere", [] { return listed({"a.wav", "b.wav", "c.wav"}, 1, true); },
       [](const AppHandle& app) { return move_track(app, 0, 2); }, 2, 1, 1, 1, false},
      {"move 1 to 1", [] { return listed({"a.wav", "b.wav", "c.wav"}, 1, true); },
       [](const AppHandle& app) { return move_track(app, 1, 1); }, 1, 1, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandFixture f(c.setup());
    // Planted in each case, to tell the commands that clear an older error from those that keep
    // it.
    f.model()->error = "an older failure";
    CaptureStderr();
    const auto answer = c.act(f.app);
    GetCapturedStderr();
    ASSERT_TRUE(answer) << answer.error();
    ModelGuard m = f.model();
    EXPECT_EQ(m->focused, c.focus);
    EXPECT_EQ(f.readouts(), c.readouts);
    EXPECT_EQ(m->load_generation, c.load_generation);
    EXPECT_EQ(m->scan_generation, c.scan_generation);
    EXPECT_EQ(m->session.has_value(), c.session);
    // The removals clear the error; a move leaves it.
    const bool moved = std::string_view(c.what).starts_with("move");
    EXPECT_EQ(m->error.has_value(), moved);
  }
}

// An index past its list is no page's call: refused like set_track_field's
// and focus_track's, with nothing changed, no readout and the error kept.
TEST(Focus, IndicesPastTheListAreRefusedAndChangeNothing) {
  // Adding one to this index would wrap round to 0, so a bounds check written as index + 1 would
  // let it through.
  const std::uint64_t top = 18446744073709551615u;  // 2^64 - 1
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string refusal;
  };
  // The list has two tracks and one flagged file, so 2 and 1 are the first indices past the end.
  // The last case has equal ends, which shows that the shortcut for an unmoved track does not come
  // before the bounds check.
  const Case cases[] = {
      {"remove_track", {{"index", 2}}, "no such track"},
      {"remove_track", {{"index", top}}, "no such track"},
      {"remove_flagged", {{"index", 1}}, "no such flagged file"},
      {"remove_flagged", {{"index", top}}, "no such flagged file"},
      {"move_track", {{"from", 0}, {"to", 2}}, "no such track"},
      {"move_track", {{"from", 2}, {"to", 0}}, "no such track"},
      {"move_track", {{"from", top}, {"to", top}}, "no such track"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    Model model = listed({"a.wav", "b.wav"}, 1, true);
    model.flagged.push_back(FlaggedEntry{"/music/one.wav", "the file is empty", "0 bytes"});
    model.error = "an older failure";
    CommandFixture f(std::move(model));
    CaptureStderr();
    // Called through the table, so the largest index also has to pass the binding as a valid
    // number. The refusal then comes from the command's own body.
    const auto answer = f.call(commands::track_list_commands(), c.command, c.args);
    const std::string log = GetCapturedStderr();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.refusal);
    EXPECT_EQ(log, "");
    ModelGuard m = f.model();
    EXPECT_EQ(track_paths(*m), (std::vector<std::string>{"a.wav", "b.wav"}));
    EXPECT_EQ(m->flagged.size(), 1u);
    EXPECT_EQ(m->focused, 1u);
    EXPECT_TRUE(m->session.has_value());
    EXPECT_EQ(m->error, "an older failure");
    EXPECT_EQ(m->load_generation, 0u);
    EXPECT_EQ(m->scan_generation, 0u);
    EXPECT_EQ(f.readouts(), 0u);
  }
}

TEST(Focus, AMoveReordersTheListAndRenumbersTheBases) {
  CommandFixture f(listed({"a.wav", "b.wav", "c.wav"}, 2, true));
  f.model()->tracks[1].export_base = "typed";
  // Marks the base as typed by hand; without the mark, renumbering would write over it.
  f.model()->tracks[1].export_base_edited = true;
  ASSERT_TRUE(move_track(f.app, 2, 0));
  ModelGuard m = f.model();
  // Taking c.wav out leaves a and b, and putting it in at 0 gives c, a, b.
  EXPECT_EQ(track_paths(*m), (std::vector<std::string>{"c.wav", "a.wav", "b.wav"}));
  EXPECT_EQ(m->tracks[0].export_base, "01 c master");
  EXPECT_EQ(m->tracks[1].export_base, "02 a master");
  // b.wav moved from second to third place and keeps its typed base, while the tracks around it
  // are numbered by position.
  EXPECT_EQ(m->tracks[2].export_base, "typed");
}

TEST(Focus, RemovingTheOnlyTrackClearsTheLoadAndOnlyItsBusySentence) {
  for (const char* busy : {"loading this part of the track", "reading the reference"}) {
    SCOPED_TRACE(busy);
    Model model = listed({"a.wav"}, 0, true);
    // The state of a load under way, planted by hand. Nothing is loading, so what is cleared is
    // cleared by the removal itself.
    model.loading = true;
    model.busy.emplace(busy, std::chrono::steady_clock::now());
    CommandFixture f(std::move(model));
    ASSERT_TRUE(remove_track(f.app, 0));
    ModelGuard m = f.model();
    EXPECT_TRUE(m->tracks.empty());
    EXPECT_FALSE(m->focused);
    EXPECT_FALSE(m->loading);
    EXPECT_FALSE(m->session);
    // The sentence about loading belongs to the track that went and goes with it. Reading the
    // reference is other work, and its sentence has to stay.
    EXPECT_EQ(m->busy.has_value(), std::string_view(busy) != "loading this part of the track");
    // One step, not the two of a removal that hands the focus on, as there is no track left to
    // take it. The readouts follow the same count.
    EXPECT_EQ(m->load_generation, 1u);
    EXPECT_EQ(f.readouts(), 1u);
  }
}

TEST(RemoveFlagged, RemovesTheEntryAndLogsItsName) {
  CommandFixture f(listed({"a.wav"}, 0, false));
  f.model()->flagged.push_back(FlaggedEntry{"/music/one.wav", "the file is empty", "0 bytes"});
  f.model()->flagged.push_back(FlaggedEntry{"/music/two.wav", "not an audio file", "x"});
  CaptureStderr();
  ASSERT_TRUE(remove_flagged(f.app, 0));
  const std::string log = GetCapturedStderr();
  // The log gives the file name without its folder, and the anchors show that nothing else was
  // written.
  EXPECT_TRUE(has_line(log, "^\\[add " + t + "\\] the flagged one.wav removed\n$")) << log;
  ModelGuard m = f.model();
  ASSERT_EQ(m->flagged.size(), 1u);
  EXPECT_EQ(m->flagged[0].path, "/music/two.wav");
  // A flagged file is not a track, so removing it leaves running scans and loads valid.
  EXPECT_EQ(m->scan_generation, 0u);
  EXPECT_EQ(m->load_generation, 0u);
  EXPECT_EQ(f.readouts(), 1u);
}

// ---- focus_track_at, up to the load ----

TEST(FocusTrackAt, AnUnanalysedTrackTakesTheFocusAndTheLeftSelectionIsKept) {
  CommandFixture f(listed({"a.wav", "b.wav"}, 0, true));
  ASSERT_TRUE(focus_track_at(f.app, 1));
  ModelGuard m = f.model();
  EXPECT_EQ(m->focused, 1u);
  EXPECT_FALSE(m->session);
  // The session's selection is stored on the track that loses the focus before the session is
  // dropped, so it is there when that track is focused again.
  EXPECT_EQ(m->tracks[0].selection, (std::pair<std::uint64_t, std::uint64_t>{10, 20}));
  // Raised although this track has nothing to load, so that a load still running for the track
  // left behind counts as stale.
  EXPECT_EQ(m->load_generation, 1u);
  EXPECT_EQ(f.readouts(), 1u);
}

TEST(FocusTrackAt, PastTheListOrAlreadyLoadedChangesNothing) {
  CommandFixture f(listed({"a.wav", "b.wav"}, 1, true));
  const auto past = focus_track_at(f.app, 2);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "no such track");
  // Focusing the track that is already focused and loaded succeeds without doing anything: no new
  // load and no readout.
  ASSERT_TRUE(focus_track_at(f.app, 1));
  ModelGuard m = f.model();
  EXPECT_EQ(m->focused, 1u);
  EXPECT_TRUE(m->session);
  EXPECT_EQ(m->load_generation, 0u);
  EXPECT_EQ(f.readouts(), 0u);
}

TEST(FocusTrackAt, AnAnalysedTrackIsHandedToItsLoadUnchanged) {
  LoadedList made;
  made.f.model()->tracks.emplace_back(made.dir.path / "other.wav");
  // The focus is put on the unanalysed second track, so that asking for track 0 is a real change
  // and not the shortcut for a loaded one.
  made.f.model()->focused = 1;
  // begin_focus takes the model itself and not the app, so the guard is held across the call.
  ModelGuard m = made.f.model();
  const std::uint64_t generation = m->load_generation;
  const auto start = begin_focus(*m, 0);
  ASSERT_TRUE(start);
  // The answer is a result around a variant. An analysed track has to come back as the take that
  // its load works from, not as a focus already finished.
  const auto* take = std::get_if<FocusTake>(&*start);
  ASSERT_TRUE(take);
  EXPECT_EQ(take->index, 0u);
  EXPECT_EQ(take->analysis, m->tracks[0].analysis);
  EXPECT_EQ(take->sketch.path, made.dir.path / "mix.wav");
  EXPECT_EQ(m->focused, 1u);  // the load moves it
  // Neither the focus nor the counter has moved: for an analysed track this step gathers what the
  // load needs and leaves the model as it was.
  EXPECT_EQ(m->load_generation, generation);
}

}  // namespace
}  // namespace tarvik::app
