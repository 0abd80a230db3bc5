// The one file replace: what a kill, a refusal or a failed rename leaves
// behind, and the sentences each kind of file carries.
#include "tarvik/io/replace.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../src/replace_steps.hpp"
#include "file_size_limit.hpp"
#include "ordinary_user.hpp"
#include "referee.hpp"
#include "tarvik/io/write.hpp"

namespace {

using namespace tarvik;
namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

io::Bytes bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ReplaceFile, ReplacesWholeAndLeavesNoSibling) {
  const test::TempDir dir;
  const fs::path file = dir.path / "a.txt";
  put(file, "old");
  ASSERT_FALSE(io::replace_file(file, std::string_view("new and longer")));
  EXPECT_EQ(contents(file), "new and longer");
  ASSERT_FALSE(io::replace_file(file, {bytes_of("two "), bytes_of("parts")}));
  EXPECT_EQ(contents(file), "two parts");
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"a.txt"});
}

TEST(ReplaceFile, SiblingIsThePathWithNew) {
  EXPECT_EQ(io::sibling_of("/out/a b.wav"), fs::path("/out/a b.wav.new"));
  EXPECT_EQ(io::sibling_of("plain"), fs::path("plain.new"));
  const std::string longest_plain(251, 'a');
  EXPECT_EQ(io::sibling_of("/out/" + longest_plain), fs::path("/out/" + longest_plain + ".new"));
}

// Every name a folder can hold is writable: a name of 252 to 255 bytes, whose
// sibling with ".new" would be too long, gets a short sibling of its own,
// distinct for names that share their first 200 bytes. Cut between whole
// characters (three-byte CJK ones here).
TEST(ReplaceFile, NamesUpTo255BytesAreWritten) {
  const test::TempDir dir;
  const std::string cjk = "\u97f3";  // 3 bytes
  std::string wide;
  while (wide.size() + cjk.size() <= 243) wide += cjk;  // 243 bytes
  struct Case {
    const char* what;
    std::string name;
  };
  const Case cases[] = {
      {"252 bytes", std::string(248, 'x') + ".wav"},
      {"255 bytes", std::string(250, 'x') + ".flac"},
      {"255 bytes sharing the first 250", std::string(250, 'x') + ".aiff"},
      {"CJK, 254 bytes", wide + " report.txt"},
  };
  std::vector<std::string> written;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.name.size(), 255u);
    ASSERT_GT(c.name.size() + 4, 255u);
    const fs::path file = dir.path / c.name;
    const fs::path sibling = io::sibling_of(file);
    EXPECT_EQ(sibling.parent_path(), dir.path);
    EXPECT_LE(sibling.filename().native().size(), 255u);
    EXPECT_TRUE(sibling.filename().native().ends_with(".new"));
    const auto failed = io::replace_file(file, std::string_view(c.what));
    ASSERT_FALSE(failed) << failed->reason();
    EXPECT_EQ(contents(file), c.what);
    written.push_back(c.name);
  }
  EXPECT_NE(io::sibling_of(dir.path / cases[1].name), io::sibling_of(dir.path / cases[2].name));
  const std::string head = io::sibling_of(dir.path / cases[3].name).filename().native();
  EXPECT_EQ(head.substr(0, 198), wide.substr(0, 198)) << "the head is cut between whole characters";
  std::sort(written.begin(), written.end());
  EXPECT_EQ(names_in(dir.path), written) << "no sibling left";
}

// A child process writes `bytes` as the pending replacement of `file` and is
// killed between the write and the rename. Gives what the child said of its
// write ('w' written, 'f' failed), 0 when it said nothing.
char killed_before_the_rename(const fs::path& file, const std::string& bytes) {
  int ready[2];
  if (::pipe(ready) != 0) {
    ADD_FAILURE() << "pipe";
    return 0;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    auto pending = io::detail::write_pending(file, {bytes_of(bytes)}, io::sibling_of(file));
    const char word = pending ? 'w' : 'f';
    (void)!::write(ready[1], &word, 1);
    ::pause();  // killed here, between the write and the rename
    ::_exit(0);
  }
  ::close(ready[1]);
  char word = 0;
  if (child < 0 || ::read(ready[0], &word, 1) != 1) ADD_FAILURE() << "the child said nothing";
  ::close(ready[0]);
  if (child < 0) return 0;
  EXPECT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  return word;
}

// A process killed after the new bytes are written and synced, before the
// rename: the old file is whole and nothing else is in the folder.
TEST(ReplaceFile, KilledBeforeTheRenameLeavesTheOldFileAndNoSibling) {
  const test::TempDir dir;
  const fs::path file = dir.path / "master.wav";
  const std::string old(100000, 'o');
  put(file, old);
  EXPECT_EQ(killed_before_the_rename(file, std::string(300000, 'n')), 'w');
  EXPECT_EQ(contents(file), old);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"master.wav"});
}

// The same, the pending file dropped in process: nothing of it stays.
TEST(ReplaceFile, DroppedPendingFileLeavesNothing) {
  const test::TempDir dir;
  const fs::path file = dir.path / "a.txt";
  put(file, "old");
  {
    auto pending = io::detail::write_pending(file, {bytes_of("new")}, io::sibling_of(file));
    ASSERT_TRUE(pending);
  }
  EXPECT_EQ(contents(file), "old");
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"a.txt"});
}

// Failures at each step: where it stopped, the system's reason, the old file
// whole and no sibling.
TEST(ReplaceFile, FailuresKeepTheOldFile) {
  const test::TempDir dir;
  const fs::path file = dir.path / "a.txt";
  put(file, "old");

  // The sibling's name is held by a folder.
  fs::create_directory(io::sibling_of(file));
  auto failed = io::replace_file(file, std::string_view("new"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, io::ReplaceStep::create);
  EXPECT_EQ(failed->reason(), "Is a directory (os error 21)");
  EXPECT_FALSE(failed->at_finish());
  fs::remove(io::sibling_of(file));

  // The destination is a folder with something in it: the rename fails.
  const fs::path taken = dir.path / "taken";
  fs::create_directories(taken / "inside");
  failed = io::replace_file(taken, std::string_view("new"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, io::ReplaceStep::rename);
  EXPECT_TRUE(failed->at_finish());

  // No folder to write in.
  failed = io::replace_file(dir.path / "none" / "a.txt", std::string_view("new"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, io::ReplaceStep::create);
  EXPECT_EQ(failed->reason(), "No such file or directory (os error 2)");

  // A file-size limit stops the write part way.
  {
    const test::FileSizeLimit limit(5);
    ASSERT_TRUE(limit.set);
    failed = io::replace_file(file, std::string_view("longer than five"));
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, io::ReplaceStep::write);
  EXPECT_EQ(failed->reason(), "File too large (os error 27)");

  EXPECT_EQ(contents(file), "old");
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"a.txt", "taken"}));
}

// A folder this user may not write in: a master's one sentence, the old
// master whole, nothing added.
TEST(ReplaceFile, ReadOnlyFolderGivesTheSentence) {
  const std::string failure = test::as_ordinary_user([]() -> std::string {
    std::string pattern = (fs::temp_directory_path() / "tarvik-replace-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return "no temporary folder";
    const fs::path dir = pattern;
    const fs::path file = dir / "a.wav";
    put(file, "old");
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    const auto written = io::write::write_codes(file, io::write::Container::Wav,
                                                std::vector<std::vector<std::int32_t>>{{1, 2}}, false, 44100.0);
    const std::vector<std::string> names = names_in(dir);
    fs::permissions(dir, fs::perms::owner_all);
    std::string result;
    const std::string expected = "cannot write " + file.string() + ": Permission denied (os error 13)";
    if (written) result = "written";
    else if (written.error() != expected) result = "said: " + written.error();
    else if (contents(file) != "old") result = "the old file changed";
    else if (names != std::vector<std::string>{"a.wav"}) result = "something was added";
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return result;
  });
  EXPECT_EQ(failure, "");
}

// A file system without unnamed files (a FUSE or network folder): the
// sibling is written under its name from the start. Forced here, since the
// test's own file systems have unnamed files.
struct UnnamedFilesOff {
  UnnamedFilesOff() { io::detail::set_unnamed_files_off_for_tests(true); }
  ~UnnamedFilesOff() { io::detail::set_unnamed_files_off_for_tests(false); }
  UnnamedFilesOff(const UnnamedFilesOff&) = delete;
  UnnamedFilesOff& operator=(const UnnamedFilesOff&) = delete;
};

TEST(ReplaceFileWithoutUnnamedFiles, ReplacesAndLeavesNoSibling) {
  const UnnamedFilesOff off;
  const test::TempDir dir;
  const fs::path file = dir.path / "a.txt";
  put(file, "old");
  ASSERT_FALSE(io::replace_file(file, std::string_view("new")));
  EXPECT_EQ(contents(file), "new");
  std::optional<io::ReplaceFailure> failed;
  {
    const test::FileSizeLimit limit(5);
    ASSERT_TRUE(limit.set);
    failed = io::replace_file(file, std::string_view("longer than five"));
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, io::ReplaceStep::write);
  EXPECT_EQ(contents(file), "new");
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"a.txt"});
}

// What someone else put at the sibling's name was opened and truncated: the
// new file was written into a link's target outside the folder, and the
// final name became a link to it. Nothing is written through such a name,
// and it is never removed: the replacement is refused.
TEST(ReplaceFileWithoutUnnamedFiles, NothingIsWrittenThroughWhatStandsAtTheSibling) {
  const UnnamedFilesOff off;
  const test::TempDir dir;
  const test::TempDir outside;
  const fs::path file = dir.path / "a.txt";
  const fs::path sibling = io::sibling_of(file);
  struct Case {
    const char* what;
    std::function<void()> plant;
    fs::path target;  // outside, must keep its bytes (or stay absent)
    const char* bytes;  // null: must not exist
  };
  const Case cases[] = {
      {"a link to a file outside",
       [&] {
         put(outside.path / "kept.txt", "secret");
         fs::create_symlink(outside.path / "kept.txt", sibling);
       },
       outside.path / "kept.txt", "secret"},
      {"a link to nothing outside", [&] { fs::create_symlink(outside.path / "made.txt", sibling); },
       outside.path / "made.txt", nullptr},
      {"a second name of a file outside",
       [&] {
         put(outside.path / "linked.txt", "linked");
         fs::create_hard_link(outside.path / "linked.txt", sibling);
       },
       outside.path / "linked.txt", "linked"},
      {"a folder", [&] { fs::create_directory(sibling); }, sibling, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(file, "old");
    c.plant();
    const fs::file_status planted = fs::symlink_status(sibling);
    const auto failed = io::replace_file(file, std::string_view("new"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->step, io::ReplaceStep::create);
    EXPECT_EQ(failed->reason(), "File exists (os error 17)");
    EXPECT_EQ(contents(file), "old");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(fs::symlink_status(sibling).type(), planted.type()) << "what was planted is left as it was";
    if (c.bytes) {
      EXPECT_EQ(contents(c.target), c.bytes);
    } else if (c.target != sibling) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.target)));
    }
    fs::remove(sibling);
  }
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"a.txt"});
}

// A run killed while writing leaves its sibling under that name; the next
// replacement of the same file removes it and succeeds, leaving no sibling.
TEST(ReplaceFileWithoutUnnamedFiles, SiblingLeftByAKillGoesWithTheNextRun) {
  const UnnamedFilesOff off;
  const test::TempDir dir;
  const fs::path file = dir.path / "master.wav";
  put(file, "old");
  EXPECT_EQ(killed_before_the_rename(file, "half"), 'w');
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"master.wav", "master.wav.new"}));
  const auto failed = io::replace_file(file, std::string_view("whole"));
  ASSERT_FALSE(failed) << failed->reason();
  EXPECT_EQ(contents(file), "whole");
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"master.wav"});
}

// A head patched once the rest is written: the patch lands over its place,
// and a patch that refuses abandons the new file, with or without unnamed
// files, leaving the old one and no sibling.
TEST(ReplaceFile, APatchWritesOverItsPlaceOrAbandonsTheFile) {
  for (const bool unnamed_off : {false, true}) {
    std::optional<UnnamedFilesOff> off;
    if (unnamed_off) off.emplace();
    const test::TempDir dir;
    const fs::path file = dir.path / "a.txt";
    put(file, "old");
    const io::Produce produce = [](const io::Put& p) { p(bytes_of("head:????|body")) && p(bytes_of(" and more")); };
    ASSERT_FALSE(io::replace_file_from(file, produce, [](const io::PutAt& at) { return at(5, bytes_of("done")); }));
    EXPECT_EQ(contents(file), "head:done|body and more") << unnamed_off;
    const auto failed = io::replace_file_from(file, produce, [](const io::PutAt&) { return false; });
    ASSERT_TRUE(failed) << unnamed_off;
    EXPECT_EQ(failed->step, io::ReplaceStep::write);
    EXPECT_EQ(failed->error, ECANCELED);
    EXPECT_EQ(contents(file), "head:done|body and more") << unnamed_off;
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"a.txt"}) << unnamed_off;
  }
}

}  // namespace
