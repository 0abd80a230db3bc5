// The hold one run takes on the folder it writes, and the refusal of an
// output that is one of the inputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "referee.hpp"
#include "tarvik/app/release/folder_lock.hpp"
#include "tarvik/app/release/own_inputs.hpp"

namespace tarvik::app::release {
namespace {

namespace fs = std::filesystem;

void write_text_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

std::string busy_sentence(const fs::path& folder) {
  return "another export or release is writing into " + folder.native() +
         ": wait until it has ended, or choose another folder";
}

// Held once: a second hold is refused at once and the folder holds nothing
// of the hold (it is on the folder itself, not a lock file); given up, a
// folder the hold made goes when it is empty, unless the run kept it, and
// stays when it is not.
TEST(FolderLock, OneHoldAtATimeAndNothingLeftInTheFolder) {
  test::TempDir dir;
  const fs::path folder = dir.path / "out";
  auto first = lock_release_folder(folder);
  ASSERT_TRUE(first) << first.error().sentence;
  EXPECT_TRUE(first->made_folder());

  const auto second = lock_release_folder(folder);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().busy);
  EXPECT_EQ(second.error().sentence, busy_sentence(folder));
  // Through another spelling of the same folder too.
  const auto third = lock_release_folder(dir.path / "." / "out");
  ASSERT_FALSE(third);
  EXPECT_TRUE(third.error().busy);
  EXPECT_TRUE(entries_of(folder).empty());

  first->release();
  EXPECT_FALSE(fs::exists(folder)) << "made by the hold and left empty";

  auto again = lock_release_folder(folder);
  ASSERT_TRUE(again) << again.error().sentence;
  write_text_file(folder / "master.wav", "m");
  again->release();
  EXPECT_EQ(entries_of(folder), std::vector<std::string>{"master.wav"});

  auto there = lock_release_folder(folder);
  ASSERT_TRUE(there) << there.error().sentence;
  EXPECT_FALSE(there->made_folder());

  // A run that succeeded keeps the folder it made, also when it is empty.
  const fs::path kept = dir.path / "kept";
  auto succeeded = lock_release_folder(kept);
  ASSERT_TRUE(succeeded) << succeeded.error().sentence;
  succeeded->keep_folder();
  succeeded->release();
  EXPECT_TRUE(fs::is_directory(kept));
}

// What cannot be held is said, and is not taken for another run's hold.
TEST(FolderLock, AFolderThatCannotBeHeldIsSaid) {
  test::TempDir dir;
  write_text_file(dir.path / "a file", "x");
  const auto file = lock_release_folder(dir.path / "a file");
  ASSERT_FALSE(file);
  EXPECT_FALSE(file.error().busy);
  EXPECT_EQ(file.error().sentence, (dir.path / "a file").native() + " cannot be opened: Not a directory");
  const auto under_file = lock_release_folder(dir.path / "a file" / "out");
  ASSERT_FALSE(under_file);
  EXPECT_FALSE(under_file.error().busy);
  EXPECT_TRUE(under_file.error().sentence.starts_with("cannot create " + (dir.path / "a file" / "out").native() + ": "))
      << under_file.error().sentence;
}

// An output is an input when it is the same file however either is named,
// or, where one is missing, the same path once links are resolved.
TEST(OwnInputs, AnOutputThatIsAnInputIsRefused) {
  struct Case {
    const char* what;
    // Makes the files; gives the folder written into and the inputs.
    std::function<std::pair<fs::path, std::vector<fs::path>>(const fs::path& dir)> make;
    bool refused;
  };
  const std::string out = "One master 16-44.1.wav";
  const std::vector<Case> cases = {
      {"the input is the output's path",
       [&](const fs::path& d) {
         write_text_file(d / out, "input");
         return std::pair{d, std::vector<fs::path>{d / "One.wav", d / out}};
       },
       true},
      {"the folder is named through a link",
       [&](const fs::path& d) {
         fs::create_directory(d / "real");
         write_text_file(d / "real" / out, "input");
         fs::create_directory_symlink(d / "real", d / "link");
         return std::pair{d / "link", std::vector<fs::path>{d / "real" / out}};
       },
       true},
      {"the input is a link to the output",
       [&](const fs::path& d) {
         write_text_file(d / out, "input");
         fs::create_symlink(d / out, d / "input.wav");
         return std::pair{d, std::vector<fs::path>{d / "input.wav"}};
       },
       true},
      {"the output is another hard link of the input",
       [&](const fs::path& d) {
         fs::create_directory(d / "in");
         write_text_file(d / "in" / "input.wav", "input");
         fs::create_hard_link(d / "in" / "input.wav", d / out);
         return std::pair{d, std::vector<fs::path>{d / "in" / "input.wav"}};
       },
       true},
      {"neither is there yet, one path spelled two ways",
       [&](const fs::path& d) {
         fs::create_directory(d / "sub");
         return std::pair{d, std::vector<fs::path>{d / "sub" / ".." / out}};
       },
       true},
      {"an input of the same name in another folder",
       [&](const fs::path& d) {
         fs::create_directory(d / "in");
         write_text_file(d / "in" / out, "input");
         write_text_file(d / out, "an older master");
         return std::pair{d, std::vector<fs::path>{d / "in" / out}};
       },
       false},
      {"a copy of the input under the output's name",
       [&](const fs::path& d) {
         fs::create_directory(d / "in");
         write_text_file(d / "in" / "input.wav", "input");
         fs::copy_file(d / "in" / "input.wav", d / out);
         return std::pair{d, std::vector<fs::path>{d / "in" / "input.wav"}};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const auto [folder, inputs] = c.make(dir.path);
    const std::vector<std::string> names{"One master 24-48.wav", out};
    const auto refusal = input_overwrite_refusal(folder, names, inputs);
    if (!c.refused) {
      EXPECT_EQ(refusal, std::nullopt);
      continue;
    }
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(*refusal, out + " would be written over the input " + inputs.back().native() +
                            ": choose another folder or move the input out of it");
  }
}

// An input inside the unfinished folder would be cleared away with it before
// the run reads it again; one beside it, under a longer name, is not inside.
TEST(OwnInputs, AnInputInsideTheUnfinishedFolderIsRefused) {
  struct Case {
    const char* what;
    const char* input;  // under the temporary folder; "link" names it
    bool refused;
  };
  const Case cases[] = {
      {"directly inside", "out/release (writing\u2026)/x.wav", true},
      {"deeper inside", "out/release (writing\u2026)/a/b/x.wav", true},
      {"through a link to the chosen folder", "link/release (writing\u2026)/x.wav", true},
      {"beside it, under a longer name", "out/release (writing\u2026) copy/x.wav", false},
      {"in the chosen folder", "out/x.wav", false},
  };
  test::TempDir dir;
  const fs::path staging = dir.path / "out" / "release (writing\u2026)";
  fs::create_directories(staging / "a" / "b");
  fs::create_directories(dir.path / "out" / "release (writing\u2026) copy");
  fs::create_directory_symlink(dir.path / "out", dir.path / "link");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<fs::path> inputs{dir.path / "elsewhere.wav", dir.path / c.input};
    write_text_file(inputs.back(), "input");
    const auto refusal = input_in_staging_refusal(staging, inputs);
    if (!c.refused) {
      EXPECT_EQ(refusal, std::nullopt);
      continue;
    }
    EXPECT_EQ(refusal, "the input " + inputs.back().native() + " is inside " + staging.native() +
                           ", which this run clears before it writes: move the input out of it");
  }
}

}  // namespace
}  // namespace tarvik::app::release
