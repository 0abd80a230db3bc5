#include "tarvik/app/model/settings.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <sstream>

#include "../../tarvik-io/src/replace_steps.hpp"
#include "referee.hpp"

namespace tarvik::app::model::settings {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SettingsLoad, Table) {
  const test::TempDir dir;
  const fs::path file = dir.path / "settings.json";
  const std::string p = file.string();
  struct Case {
    std::string bytes;
    std::optional<std::uint64_t> jobs;
    const char* theme;  // null: absent
    std::string note;   // empty: none
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"theme":"blue","jobs":0,"x":1})", {}, nullptr, p + R"(: theme "blue", jobs 0 not understood and not used)"},
           {R"({"jobs":3})", 3, nullptr, ""},
           {R"({"jobs":3,"theme":"dark"})", 3, "dark", ""},
           {R"({"jobs":null,"theme":null,"other":[]})", {}, nullptr, ""},
           // A bad member costs only itself.
           {R"({"jobs":2,"theme":"Dark"})", 2, nullptr, p + R"(: theme "Dark" not understood and not used)"},
           {R"({"jobs":-2,"theme":"light"})", {}, "light", p + ": jobs -2 not understood and not used"},
           {R"({"jobs":3.0,"theme":3})", {}, nullptr, p + ": theme 3, jobs 3.0 not understood and not used"},
           {R"({"jobs":"4"})", {}, nullptr, p + R"(: jobs "4" not understood and not used)"},
           {R"({"jobs":1e999})", {}, nullptr, ""},  // overflow: see the not-read row below
           {"[1,2]", {}, nullptr, p + ": not an object; the defaults are used"},
           {"\"dark\"", {}, nullptr, p + ": not an object; the defaults are used"},
           // The parser's own words, without the library's tag.
           {"{", {}, nullptr,
            p + ": not read (parse error at line 1, column 2: syntax error while parsing object key - unexpected end "
                "of input; expected string literal); the defaults are used"},
           {"", {}, nullptr,
            p + ": not read (parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
                "input; expected '[', '{', or a literal); the defaults are used"},
           {"{\"theme\":\"dark\xff\"}", {}, nullptr, p + ": not read (the text is not UTF-8); the defaults are used"},
       }) {
    put(file, c.bytes);
    auto [settings, note] = load(file);
    if (c.bytes == R"({"jobs":1e999})") {
      // A number too large for a double is the parser's error.
      ASSERT_TRUE(note);
      EXPECT_TRUE(note->starts_with(p + ": not read (number overflow")) << *note;
      continue;
    }
    EXPECT_EQ(settings, (Settings{c.jobs, c.theme ? std::optional<std::string>(c.theme) : std::nullopt})) << c.bytes;
    EXPECT_EQ(note.value_or(""), c.note) << c.bytes;
  }
}

TEST(SettingsLoad, NoFileIsSilent) {
  const test::TempDir dir;
  auto [settings, note] = load(dir.path / "settings.json");
  EXPECT_EQ(settings, Settings{});
  EXPECT_FALSE(note);
  // A link to nothing counts as no file.
  fs::create_symlink(dir.path / "gone.json", dir.path / "link.json");
  EXPECT_FALSE(load(dir.path / "link.json").second);
  EXPECT_EQ(theme_of(settings), "system");
}

// What is not a small regular file is refused with a reason, without
// blocking on it and without reading it whole.
TEST(SettingsLoad, RefusedFilesAndTheirReasons) {
  const test::TempDir dir;
  const auto note_of = [](const fs::path& path) { return load(path).second.value_or("(none)"); };

  const fs::path folder = dir.path / "folder.json";
  fs::create_directory(folder);
  EXPECT_EQ(note_of(folder), folder.string() + ": not read (Is a directory (os error 21)); the defaults are used");

  EXPECT_EQ(note_of("/dev/zero"), "/dev/zero: not read (not a regular file); the defaults are used");

  // A FIFO without a writer would block an open for reading for ever.
  const fs::path fifo = dir.path / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto pending = std::async(std::launch::async, [&] { return note_of(fifo); });
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the stuck reader go before failing.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    FAIL() << "reading a FIFO blocked";
  }
  EXPECT_EQ(pending.get(), fifo.string() + ": not read (not a regular file); the defaults are used");

  // 8 GiB, sparse: refused at once rather than read into memory.
  const fs::path huge = dir.path / "huge.json";
  put(huge, "{}");
  fs::resize_file(huge, std::uint64_t{8} << 30);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(note_of(huge), huge.string() + ": not read (larger than 1 MiB); the defaults are used");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // Exactly 1 MiB is still read; one byte more is not.
  const fs::path edge = dir.path / "edge.json";
  std::string padded = R"({"jobs":2})";
  padded.resize(max_file_bytes, ' ');
  put(edge, padded);
  EXPECT_EQ(load(edge), (std::pair<Settings, std::optional<std::string>>{{2, std::nullopt}, std::nullopt}));
  put(edge, padded + " ");
  EXPECT_EQ(note_of(edge), edge.string() + ": not read (larger than 1 MiB); the defaults are used");
}

TEST(SettingsSave, WritesTheCompactObject) {
  const test::TempDir dir;
  const fs::path file = dir.path / "new" / "folder" / "settings.json";  // folders made as needed
  ASSERT_TRUE(save(file, {3, "dark"}));
  EXPECT_EQ(contents(file), R"({"jobs":3,"theme":"dark"})");
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"settings.json"});  // no sibling left
  ASSERT_TRUE(save(file, {std::nullopt, "system"}));
  EXPECT_EQ(contents(file), R"({"jobs":null,"theme":"system"})");
  EXPECT_EQ(load(file).first, (Settings{std::nullopt, "system"}));
}

TEST(SettingsSave, SiblingNames) {
  EXPECT_EQ(sibling_of("/cfg/settings.json"), fs::path("/cfg/settings.json.new"));
  EXPECT_EQ(sibling_of("/tmp/prefs"), fs::path("/tmp/prefs.json.new"));
  EXPECT_EQ(sibling_of("/cfg/my.settings.json"), fs::path("/cfg/my.settings.json.new"));
  const test::TempDir dir;
  ASSERT_TRUE(save(dir.path / "prefs", {1, "light"}));
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"prefs"});
  EXPECT_EQ(contents(dir.path / "prefs"), R"({"jobs":1,"theme":"light"})");
}

TEST(SettingsSave, RefusalsWriteNothing) {
  const test::TempDir dir;
  const fs::path file = dir.path / "settings.json";
  EXPECT_EQ(save(file, {1, "Dark"}).error(), "«Dark» is not a theme (dark, light or system)");
  EXPECT_EQ(save(file, {0, "dark"}).error(), "zero tracks at a time would make nothing");
  EXPECT_TRUE(names_in(dir.path).empty());
}

// Every failure leaves the old file byte for byte and no sibling of ours.
TEST(SettingsSave, FailuresKeepTheOldFile) {
  const test::TempDir dir;
  const fs::path file = dir.path / "settings.json";
  const std::string old = R"({"jobs":2,"theme":"light"})";
  put(file, old);

  // The sibling cannot be made (something else holds its name).
  fs::create_directory(sibling_of(file));
  EXPECT_EQ(save(file, {3, "dark"}).error(), sibling_of(file).string() + ": Is a directory (os error 21)");
  EXPECT_EQ(contents(file), old);
  fs::remove(sibling_of(file));

  // The sibling is made but cannot be written whole: it is removed. (As root
  // permissions stop nothing; a file-size limit does.)
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 5;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = save(file, {3, "dark"});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), sibling_of(file).string() + ": File too large (os error 27)");
  EXPECT_EQ(contents(file), old);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"settings.json"});

  // The rename fails (the name is a folder with something in it): the
  // written sibling is removed.
  const fs::path taken = dir.path / "taken.json";
  fs::create_directories(taken / "inside");
  EXPECT_EQ(save(taken, {3, "dark"}).error(), taken.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"settings.json", "taken.json"}));

  // The folder cannot be made: a file stands in its way.
  const fs::path blocked = dir.path / "settings.json" / "settings.json";
  EXPECT_EQ(save(blocked, {3, "dark"}).error(), file.string() + ": Not a directory (os error 20)");
  EXPECT_EQ(contents(file), old);
}

// The settings are saved by the one file writer; on a file system without
// unnamed files its sibling "settings.json.new" is written under its name,
// and a link planted there is never written through.
TEST(SettingsSave, LinkAtTheSiblingIsNeverWrittenThrough) {
  io::detail::set_unnamed_files_off_for_tests(true);
  const test::TempDir dir;
  const test::TempDir outside;
  const fs::path file = dir.path / "settings.json";
  const std::string old = R"({"jobs":1,"theme":"light"})";
  put(file, old);
  put(outside.path / "kept", "kept");
  fs::create_symlink(outside.path / "kept", sibling_of(file));
  const auto refused = save(file, {1, "dark"});
  fs::remove(sibling_of(file));
  const auto saved = save(file, {1, "dark"});
  io::detail::set_unnamed_files_off_for_tests(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), sibling_of(file).string() + ": File exists (os error 17)");
  EXPECT_EQ(contents(outside.path / "kept"), "kept");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(contents(file), R"({"jobs":1,"theme":"dark"})");
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"settings.json"});
}

TEST(SettingsChecks, JobsAndTheme) {
  struct Jobs {
    std::optional<std::uint64_t> jobs;
    unsigned cores;
    const char* sentence;  // empty: passes
  };
  for (const Jobs& c : std::initializer_list<Jobs>{
           {std::nullopt, 8, ""},
           {1, 8, ""},
           {8, 8, ""},
           {0, 8, "zero tracks at a time would make nothing"},
           {64, 8, "64 is more than this computer's 8 cores"},
           {1, 0, ""},  // cores unknown: one track is always allowed
           {2, 0, "2 is more than this computer's 1 cores"},
       }) {
    auto checked = check_jobs(c.jobs, c.cores);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.sentence) << c.jobs.value_or(999) << " " << c.cores;
  }
  for (const char* theme : {"dark", "light", "system"}) EXPECT_TRUE(check_theme(theme)) << theme;
  EXPECT_EQ(check_theme("Dark").error(), "«Dark» is not a theme (dark, light or system)");
  EXPECT_EQ(check_theme("").error(), "«» is not a theme (dark, light or system)");
  EXPECT_EQ(theme_of({std::nullopt, "blue"}), "system");
  EXPECT_EQ(theme_of({std::nullopt, "light"}), "light");
}

}  // namespace
}  // namespace tarvik::app::model::settings
