// The self-test's file commands: listing, clearing its exports, leaving an
// unfinished release folder, reading a report back and measuring an export;
// each refused, touching nothing, outside the self-test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "referee.hpp"
#include "scoped_env.hpp"
#include "signals.hpp"
#include "tarvik/app/commands/self_test_files.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/core/path_text.hpp"

namespace tarvik::app::commands {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, closed and flushed when the statement ends, so a command called next
// sees the full content. The parent folder must already exist: a failed open isn't reported here.
void touch(const fs::path& path, std::string_view content = "x") { std::ofstream(path, std::ios::binary) << content; }

// Every path under `root`, sorted: what a refused command must leave alone.
std::vector<std::string> tree(const fs::path& root) {
  // The iterator lists a link to a folder but doesn't enter it by default. Only paths are
  // collected, so comparing two trees shows files made, removed or renamed, not changed content.
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) out.push_back(entry.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The empty value turns the self-test on without a folder. That is enough for listing, reading,
// measuring and making an unfinished folder; clear_exported also needs a folder, so its tests set
// the variable to a path instead.
struct SelfTestOn {
  test::ScopedEnv autotest{"TARVIK_AUTOTEST", ""};
};

TEST(SelfTestFiles, ListSortsByBytesAndSaysWhyItCannot) {
  SelfTestOn on;
  test::TempDir dir;
  for (const char* name : {"b.wav", "A.txt", "a.wav"}) touch(dir.path / name);
  fs::create_directories(dir.path / "empty");
  struct Case {
    fs::path folder;
    std::vector<std::string> names;  // when listed
    std::string refusal;             // when not
  };
  const std::string missing = (dir.path / "missing").string();
  // Byte order puts "A.txt" first, since 'A' (0x41) is below 'a' (0x61). Subfolders are listed
  // beside files, and an empty folder gives an empty list, not a refusal.
  const Case cases[] = {
      {dir.path, {"A.txt", "a.wav", "b.wav", "empty"}, ""},
      {dir.path / "empty", {}, ""},
      {missing, {}, "cannot list " + missing + ": No such file or directory"},
      {dir.path / "a.wav", {}, "cannot list " + (dir.path / "a.wav").string() + ": Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    auto listed = autotest_list_dir(c.folder.string());
    if (c.refusal.empty()) {
      // gtest evaluates the streamed part only when the assertion fails, so error() isn't called
      // on a successful answer.
      ASSERT_TRUE(listed) << listed.error();
      EXPECT_EQ(*listed, c.names);
    } else {
      ASSERT_FALSE(listed);
      EXPECT_EQ(listed.error(), c.refusal);
    }
  }
}

TEST(SelfTestFiles, ClearExportedDeletesOnlyTheExportKindsOneLevelDown) {
  test::TempDir dir;
  // The own folder is the temporary folder itself, so both `run` and `part` lie under it and may
  // be cleared.
  test::ScopedEnv own{"TARVIK_AUTOTEST", dir.path.c_str()};
  const fs::path run = dir.path / "run";
  // `sub` will still hold `deeper` after clearing, while `gone` holds nothing but one export. The
  // pair shows which subfolders outlive the clearing.
  fs::create_directories(run / "sub" / "deeper");
  fs::create_directories(run / "gone");
  // The names probe the extension match: case is ignored (a.WAV, g.PNG), only the last extension
  // counts (f.tar.Mp3), and ".wav" is a name without an extension. jpg and aiff are export kinds,
  // but jpeg and aif are not.
  for (const char* name : {"a.WAV", "b.jpeg", "c.txt", "d.Aif", "e", ".wav", "f.tar.Mp3", "g.PNG", "h.jpg", "i.aiff"})
    touch(run / name);
  touch(run / "sub" / "d.flac");
  touch(run / "sub" / "deeper" / "z.wav");
  touch(run / "gone" / "x.mp3");
  auto cleared = clear_exported(run.string());
  ASSERT_TRUE(cleared) << cleared.error();
  // a.WAV, c.txt, f.tar.Mp3, g.PNG, h.jpg, i.aiff, sub/d.flac, gone/x.mp3.
  EXPECT_EQ(*cleared, 8u);
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(run)) left.push_back(fs::relative(entry.path(), run).string());
  std::sort(left.begin(), left.end());
  // `gone` is missing here because a subfolder emptied by the clearing is removed too, yet the
  // count of 8 covers files only. z.wav stays, being two levels down.
  EXPECT_EQ(left, (std::vector<std::string>{".wav", "b.jpeg", "d.Aif", "e", "sub", "sub/deeper", "sub/deeper/z.wav"}));

  // The Part's own case: three deleted, the non-empty subfolder kept.
  const fs::path part = dir.path / "part";
  fs::create_directories(part / "s" / "own");
  for (const char* name : {"a.WAV", "b.jpeg", "c.txt"}) touch(part / name);
  touch(part / "s" / "d.flac");
  auto three = clear_exported(part.string());
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, 3u);
  EXPECT_TRUE(fs::exists(part / "b.jpeg"));
  EXPECT_TRUE(fs::exists(part / "s" / "own"));

  fs::create_directories(dir.path / "empty");
  // The fallback of 99 makes a refusal fail the comparison: a folder with nothing to clear must
  // succeed with 0.
  EXPECT_EQ(clear_exported((dir.path / "empty").string()).value_or(99), 0u);
  // An existing file and a missing path get the same sentence. Both lie under the own folder, so
  // it is the folder check that refuses them, not the check of where they are.
  for (const fs::path& not_folder : {part / "b.jpeg", dir.path / "missing"}) {
    auto refused = clear_exported(not_folder.string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cannot read " + not_folder.string() + ": not a directory");
  }
}

// A link is judged by its own name and never followed: a person's folder
// linked from the run keeps its files.
TEST(SelfTestFiles, ClearExportedNeverFollowsALink) {
  test::TempDir dir;
  test::ScopedEnv own{"TARVIK_AUTOTEST", dir.path.c_str()};
  const fs::path outside = dir.path / "music";
  const fs::path run = dir.path / "run";
  fs::create_directories(outside);
  fs::create_directories(run / "sub");
  touch(outside / "x.wav");
  touch(outside / "y.wav");
  // Four links cover the cases: a folder link with no export extension, one named like an export,
  // one inside a subfolder, and a file link. Those with an export name go as links; the other two
  // stay and aren't entered, or x.wav and y.wav would be lost.
  fs::create_directory_symlink(outside, run / "music");
  fs::create_directory_symlink(outside, run / "linked.wav");
  fs::create_directory_symlink(outside, run / "sub" / "deep");
  fs::create_symlink(outside / "y.wav", run / "song.flac");
  auto cleared = clear_exported(run.string());
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, 2u);  // the links linked.wav and song.flac themselves
  EXPECT_TRUE(fs::exists(outside / "x.wav"));
  EXPECT_TRUE(fs::exists(outside / "y.wav"));
  EXPECT_TRUE(fs::is_symlink(run / "music"));
  // symlink_status looks at the link itself. A plain exists(path) follows it, and would also
  // answer false for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(run / "linked.wav")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(run / "song.flac")));
  // The kept link still occupies `sub`, so that subfolder isn't empty and stays.
  EXPECT_TRUE(fs::is_symlink(run / "sub" / "deep"));
}

// Only the self-test's own folder (TARVIK_AUTOTEST) and what lies under it
// are cleared; a folder elsewhere, a link out of the own folder, a parent
// step out of it and a self-test without a folder are refused, and nothing
// is touched.
TEST(SelfTestFiles, ClearExportedStaysInTheSelfTestsOwnFolder) {
  test::TempDir dir;
  const fs::path own = dir.path / "run", person = dir.path / "music";
  fs::create_directories(own / "sub");
  fs::create_directories(person / "album");
  touch(person / "x.wav");
  touch(person / "album" / "y.flac");
  fs::create_directories(person / "empty");
  fs::create_directory_symlink(person, own / "link out");
  touch(own / "a.wav");
  touch(own / "sub" / "b.wav");
  struct Case {
    const char* what;
    std::string own;  // TARVIK_AUTOTEST
    fs::path dir;
    bool cleared;
  };
  // Most rows try to reach `music` by another spelling. With the own folder ".../mus", a plain
  // string prefix would accept ".../music", so whole path components have to match. The two
  // accepted rows come last and are the ones that delete a.wav and b.wav.
  const Case cases[] = {
      {"a folder elsewhere", own.string(), person, false},
      {"a link out of the own folder", own.string(), own / "link out", false},
      {"a parent step out of it", own.string(), own / ".." / "music", false},
      {"the own folder's parent", own.string(), dir.path, false},
      {"a folder whose name only begins like it", (dir.path / "mus").string(), person, false},
      {"no own folder", "", person, false},
      {"a subfolder of the own folder", own.string(), own / "sub", true},
      {"the own folder, written with a trailing separator", own.string() + "/", own, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedEnv autotest{"TARVIK_AUTOTEST", c.own.c_str()};
    const auto before = tree(person);
    const auto answer = clear_exported(c.dir.string());
    // Checked before the answer, because a failed ASSERT_FALSE below leaves the test and would
    // skip it.
    EXPECT_EQ(tree(person), before);
    if (c.cleared) {
      EXPECT_TRUE(answer) << answer.error();
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.dir.string() +
                                    " is outside the self-test's own folder; only the exports in that folder are cleared");
    }
  }
  // Shows that the accepted rows really cleared something and didn't just answer with success.
  EXPECT_FALSE(fs::exists(own / "a.wav"));
  EXPECT_FALSE(fs::exists(own / "sub" / "b.wav"));
}

// A refusal that echoes its argument echoes it as text: invalid UTF-8 is
// replaced, so the answer can be sent as JSON.
TEST(SelfTestFiles, RefusalsEchoInvalidBytesAsText) {
  SelfTestOn on;
  test::TempDir dir;
  // A hex escape takes every hex digit after it. The space after \xe9 and the dot after \xff end
  // the two escapes, so each stands for one byte.
  const std::string bad = (dir.path / "caf\xe9 \xff.txt").string();
  const std::string shown = (dir.path / "caf\ufffd \ufffd.txt").string();
  // Each invalid byte becomes one U+FFFD. In the last row the extra \xff follows ".txt", so the
  // name no longer ends like a report and is refused for that, not for the missing file.
  const std::pair<std::string, std::string> answers[] = {
      {autotest_list_dir(bad).error(), "cannot list " + shown + ": No such file or directory"},
      {autotest_read_text(bad).error(), "cannot read " + shown + ": No such file or directory"},
      {autotest_read_text(bad + "\xff").error(), shown + "\ufffd is not a report"},
  };
  for (const auto& [said, sentence] : answers) {
    EXPECT_EQ(said, sentence);
    EXPECT_TRUE(core::is_utf8(said)) << said;
  }
}

TEST(SelfTestFiles, UnfinishedFolderNeedsTheEllipsisAndIsMadeAgain) {
  SelfTestOn on;
  test::TempDir dir;
  // Three near misses: ASCII dots instead of the ellipsis character, a trailing space, and a
  // capital W. The ending must match exactly, and a refused name must not leave a folder behind.
  for (const std::string& name : {std::string("x (writing...)"), std::string("x (writing\u2026) "),
                                  std::string("x (Writing\u2026)")}) {
    const std::string path = (dir.path / name).string();
    auto refused = autotest_make_unfinished(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), path + " is not an unfinished release folder");
    EXPECT_FALSE(fs::exists(path));
  }
  // `deep` doesn't exist yet, so the command has to create the parent folders as well.
  const fs::path folder = dir.path / "deep" / "Album (writing\u2026)";
  // The second round meets the folder from the first and must succeed again. The size stays 29
  // bytes, the length of the sentence; appending would give 58.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(autotest_make_unfinished(folder.string()));
    EXPECT_EQ(fs::file_size(folder / "stale.txt"), 29u);
    std::ifstream in(folder / "stale.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "left by an interrupted export");
    EXPECT_EQ(tree(folder).size(), 1u) << "nothing but stale.txt";
  }
  // The name is acceptable here, but a regular file occupies the path. Only the start of the
  // answer is compared, as the reason after the colon isn't fixed by this test.
  touch(dir.path / "file (writing\u2026)");
  auto blocked = autotest_make_unfinished((dir.path / "file (writing\u2026)").string());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with((dir.path / "file (writing\u2026)").string() + ": ")) << blocked.error();
}

TEST(SelfTestFiles, ReadTextTakesOnlyARegularReport) {
  SelfTestOn on;
  test::TempDir dir;
  touch(dir.path / "report.txt", "line one\n\u2212 two");
  touch(dir.path / "report.TXT", "x");
  // A lone \xe9 opens a multi-byte sequence that is never completed, so the file isn't valid
  // UTF-8.
  touch(dir.path / "latin.txt", "caf\xe9");
  fs::create_directories(dir.path / "x.txt");
  const fs::path fifo = dir.path / "r.txt";
  // Nothing opens this FIFO for writing, so an ordinary blocking open for reading would wait
  // forever. The command has to recognise the file type without waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto text = autotest_read_text((dir.path / "report.txt").string());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "line one\n\u2212 two");
  struct Case {
    fs::path path;
    std::string sentence;
  };
  const auto p = [&](const char* name) { return (dir.path / name).string(); };
  // The rows show the order of the checks. The name comes first and is case-sensitive: report.TXT
  // exists but is refused, and "report" gets the same sentence though no such file exists. After
  // that come a missing file, the file type and finally the content.
  const Case cases[] = {
      {p("report.TXT"), p("report.TXT") + " is not a report"},
      {p("report"), p("report") + " is not a report"},
      {p("missing.txt"), "cannot read " + p("missing.txt") + ": No such file or directory"},
      {p("x.txt"), "cannot read " + p("x.txt") + ": Is a directory"},
      {p("r.txt"), "cannot read " + p("r.txt") + ": not a regular file"},
      {p("latin.txt"), "cannot read " + p("latin.txt") + ": stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto began = std::chrono::steady_clock::now();
    auto refused = autotest_read_text(c.path.string());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1)) << "answered at once";
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.sentence);
  }
}

TEST(SelfTestFiles, AudioSecondsMeasuresTheFile) {
  SelfTestOn on;
  test::TempDir dir;
  const fs::path wav = dir.path / "two and a half.wav";
  // 2.5 s at 44100 Hz is 110250 whole frames, and 2.5 is exact in a double, so the comparison
  // below needs no tolerance.
  test::write_float_wav(wav, test::music_like(44100, 2.5, 0.3, 5));
  auto seconds = autotest_audio_seconds(wav.string());
  ASSERT_TRUE(seconds) << seconds.error();
  EXPECT_EQ(*seconds, 2.5);
  for (const fs::path& bad : {dir.path / "missing.wav", dir.path}) {
    auto refused = autotest_audio_seconds(bad.string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), engine::load(bad).error()) << "the loader's sentence, unchanged";
  }
}

// Outside the self-test: only the refusal, and the folder as it was.
TEST(SelfTestFiles, EachIsRefusedOutsideTheSelfTest) {
  // A null value unsets the variable. An empty string wouldn't do, since that counts as on.
  test::ScopedEnv off{"TARVIK_AUTOTEST", nullptr};
  test::TempDir dir;
  // The files and names are ones the commands would accept inside the self-test, so the refusals
  // can't come from a missing file or a wrong name.
  touch(dir.path / "a.wav");
  touch(dir.path / "r.txt", "report");
  fs::create_directories(dir.path / "sub");
  touch(dir.path / "sub" / "b.flac");
  const auto before = tree(dir.path);
  const std::string d = dir.path.string();
  const std::pair<std::string, std::string> answers[] = {
      {autotest_list_dir(d).error(), "only the self-test lists its own export folder"},
      {autotest_read_text(d + "/r.txt").error(), "only the self-test reads its own report back"},
      {autotest_audio_seconds(d + "/a.wav").error(), "only the self-test measures its own exports"},
      {autotest_make_unfinished(d + "/x (writing\u2026)").error(), "only the self-test leaves an unfinished folder"},
      {clear_exported(d).error(), "only the self-test clears its own exports"},
  };
  for (const auto& [said, sentence] : answers) EXPECT_EQ(said, sentence);
  // Compared after all five commands have run: the unfinished folder wasn't made, and neither
  // a.wav, r.txt nor sub/b.flac was cleared.
  EXPECT_EQ(tree(dir.path), before);
}

}  // namespace
}  // namespace tarvik::app::commands
