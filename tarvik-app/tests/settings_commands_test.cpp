/*
 * Runs the settings commands on a handle whose sink records its events, and compares the returned
 * errors, the logged lines, the model and, where a file is involved, its bytes in a temporary
 * folder. The usual path is to clear the environment, build a Recorded, call load_settings so that
 * the model learns its file, and then change the theme or the jobs. A change that is refused or
 * cannot be written must leave both file and model as they were. The environment belongs to the
 * whole process, so each variable has to be set before the call that reads it.
 */
#include "tarvik/app/commands/settings_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "referee.hpp"
#include "scoped_env.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/app/model/settings.hpp"

namespace tarvik::app {
using commands::get_jobs;
using commands::get_theme;
using commands::load_settings;
using commands::set_jobs;
using commands::set_theme;
using commands::settings_location;
using model::AppHandle;
using model::AppState;
using model::JobsJson;
using model::ModelGuard;
using model::config_folder;
using model::lock;
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

// A file that cannot be opened gives an empty string, the same as an empty file, so tests that
// care about absence ask fs::exists instead.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A handle whose sink records every event; `fails` makes the sink refuse.
struct Recorded {
  // Shared with the sink's lambda, so the log stays valid even for a handle copied out of this
  // struct and kept longer.
  std::shared_ptr<std::vector<std::pair<std::string, std::string>>> events =
      std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  AppHandle handle;
  explicit Recorded(std::optional<fs::path> config_dir, bool fails = false) {
    // The lambda captures this copy rather than `this`, which would dangle once a Recorded was
    // moved or destroyed.
    auto log = events;
    handle.state = std::make_shared<AppState>();
    handle.sink = std::make_shared<const model::EventSink>(
        [log, fails](std::string_view event, std::string_view json) -> core::Result<void> {
          // Recorded before the refusal, so a failing sink still shows that the event was sent to
          // it.
          log->emplace_back(event, json);
          if (fails) return core::fail("the window is gone");
          return {};
        });
    handle.config_dir = std::move(config_dir);
  }
};

// Standard error of `run` with each "[settings 1712345678.123]" stamp
// written as "[settings t]".
template <class F>
std::string logged(F&& run) {
  // Only one capture of standard error can be open at a time, so calls of logged must not be
  // nested.
  testing::internal::CaptureStderr();
  run();
  const std::string text = testing::internal::GetCapturedStderr();
  // The pattern wants exactly three decimals. A stamp in another form stays in the text and fails
  // the comparison.
  return std::regex_replace(text, std::regex(R"(\[settings \d+\.\d{3}\])"), "[settings t]");
}

// Unsets everything that moves the settings file.
struct CleanEnv {
  ScopedEnv settings{"TARVIK_SETTINGS", nullptr};
  ScopedEnv autotest{"TARVIK_AUTOTEST", nullptr};
  ScopedEnv jobs{"TARVIK_JOBS", nullptr};
};

// The order is TARVIK_SETTINGS, then TARVIK_AUTOTEST, then the config folder, and with none of
// them there is no location.
TEST(SettingsLocation, FirstRuleThatApplies) {
  CleanEnv clean;
  const std::optional<fs::path> config = fs::path("/home/a/.config/app.halvane.desktop");
  EXPECT_EQ(settings_location(config), fs::path("/home/a/.config/app.halvane.desktop/settings.json"));
  EXPECT_EQ(settings_location(std::nullopt), std::nullopt);
  {
    ScopedEnv autotest("TARVIK_AUTOTEST", "/tmp/run");
    EXPECT_EQ(settings_location(config), fs::path("/tmp/run/settings.json"));
    // TARVIK_SETTINGS names the file itself, so no settings.json is appended, while
    // TARVIK_AUTOTEST names a folder. Both are set here, which shows that the file wins, and
    // without a config folder.
    ScopedEnv settings("TARVIK_SETTINGS", "/etc/odd name");
    EXPECT_EQ(settings_location(std::nullopt), fs::path("/etc/odd name"));
  }
  // An empty value counts as unset. The config folder decides again because the inner block has
  // ended and TARVIK_AUTOTEST went with it.
  ScopedEnv empty("TARVIK_SETTINGS", "");
  EXPECT_EQ(settings_location(config), fs::path("/home/a/.config/app.halvane.desktop/settings.json"));
}

TEST(SettingsLocation, ConfigFolder) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<fs::path> folder;
  };
  // XDG_CONFIG_HOME counts only when it is an absolute path; unset, empty or relative, it gives
  // way to .config under HOME. An unset or empty HOME matters only when that fallback is needed.
  for (const Case& c : std::initializer_list<Case>{
           {"/x/config", "/home/a", fs::path("/x/config/app.id")},
           {nullptr, "/home/a", fs::path("/home/a/.config/app.id")},
           {"", "/home/a", fs::path("/home/a/.config/app.id")},
           {"relative", "/home/a", fs::path("/home/a/.config/app.id")},
           {"/x/config", nullptr, fs::path("/x/config/app.id")},
           {nullptr, nullptr, std::nullopt},
           {nullptr, "", std::nullopt},
       }) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(config_folder("app.id"), c.folder) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
  }
}

TEST(SettingsCommands, NoConfigFolder) {
  CleanEnv clean;
  Recorded app(std::nullopt);
  EXPECT_EQ(logged([&] { load_settings(app.handle); }),
            "[settings t] —: theme system, tracks at a time the default\n"
            "[settings t] no config folder: the defaults are used\n");
  EXPECT_FALSE(lock(*app.handle.state)->settings_path);
  EXPECT_EQ(set_theme(app.handle, "dark").error(), "the settings have no file");
  EXPECT_EQ(get_theme(*app.handle.state), "system");
  // 2 of 8 cores is a valid count, so the error can only come from the missing file, and the model
  // must not take the value.
  EXPECT_EQ(set_jobs(*app.handle.state, 2, 8).error(), "the settings have no file");
  EXPECT_FALSE(lock(*app.handle.state)->jobs_setting);
  EXPECT_TRUE(app.events->empty());
}

TEST(SettingsCommands, FirstChangeMakesFolderAndFile) {
  CleanEnv clean;
  const test::TempDir dir;
  const fs::path config = dir.path / "app.halvane.desktop";
  Recorded app(config);
  // Neither folder nor file exists yet. That is the normal first start, so the log carries no
  // complaint about it.
  EXPECT_EQ(logged([&] { load_settings(app.handle); }),
            "[settings t] " + (config / "settings.json").string() + ": theme system, tracks at a time the default\n");
  // An ASSERT inside the lambda leaves only the lambda; the test itself goes on to the checks
  // below.
  EXPECT_EQ(logged([&] { ASSERT_TRUE(set_theme(app.handle, "dark")); }), "[settings t] theme: dark\n");
  EXPECT_EQ(contents(config / "settings.json"), R"({"jobs":null,"theme":"dark"})");
  EXPECT_EQ(get_theme(*app.handle.state), "dark");
  ASSERT_EQ(app.events->size(), 1u);
  // The payload is JSON text, so the string keeps its quotes.
  EXPECT_EQ(app.events->front(), (std::pair<std::string, std::string>{"theme", "\"dark\""}));
}

TEST(SettingsCommands, ThemeRefusedOrUnsentKeepsTheRule) {
  CleanEnv clean;
  const test::TempDir dir;
  Recorded app(dir.path, /*fails=*/true);
  load_settings(app.handle);
  // Case matters; nothing is written or sent.
  EXPECT_EQ(set_theme(app.handle, "Dark").error(), "«Dark» is not a theme (dark, light or system)");
  EXPECT_EQ(get_theme(*app.handle.state), "system");
  EXPECT_FALSE(fs::exists(dir.path / "settings.json"));
  EXPECT_TRUE(app.events->empty());
  // A sink that fails does not fail the command.
  EXPECT_TRUE(set_theme(app.handle, "light"));
  // This single event belongs to "light"; the refused "Dark" added none.
  EXPECT_EQ(app.events->size(), 1u);
  EXPECT_EQ(get_theme(*app.handle.state), "light");
}

TEST(SettingsCommands, FailedWriteKeepsFileAndChoice) {
  CleanEnv clean;
  const test::TempDir dir;
  const fs::path file = dir.path / "settings.json";
  const std::string old = R"({"jobs":2,"theme":"light"})";
  std::ofstream(file) << old;
  Recorded app(dir.path);
  load_settings(app.handle);
  // A folder holding the sibling's name makes the save fail before settings.json is touched.
  fs::create_directory(model::settings::sibling_of(file));  // the write cannot start
  const std::string why = model::settings::sibling_of(file).string() + ": Is a directory (os error 21)";
  EXPECT_EQ(set_theme(app.handle, "dark").error(), why);
  // 1 is within 8 cores, so this too gets past the check and fails at the write, with the same
  // message.
  EXPECT_EQ(set_jobs(*app.handle.state, 1, 8).error(), why);
  EXPECT_EQ(contents(file), old);
  // Taken after the last command, so no command runs while this named guard is held.
  const ModelGuard model = lock(*app.handle.state);
  EXPECT_EQ(model->theme, "light");
  EXPECT_EQ(model->jobs_setting, 2u);
  EXPECT_EQ(model->jobs, 2u);
  EXPECT_TRUE(app.events->empty());
}

TEST(SettingsCommands, SetJobs) {
  CleanEnv clean;
  const test::TempDir dir;
  Recorded app(dir.path);
  load_settings(app.handle);
  AppState& state = *app.handle.state;
  // The core count is an argument, so these limits do not depend on the machine that runs the
  // test.
  EXPECT_EQ(set_jobs(state, 0, 8).error(), "zero tracks at a time would make nothing");
  EXPECT_EQ(set_jobs(state, 64, 8).error(), "64 is more than this computer's 8 cores");
  EXPECT_FALSE(fs::exists(dir.path / "settings.json"));
  EXPECT_EQ(logged([&] { ASSERT_TRUE(set_jobs(state, 3, 8)); }), "[settings t] tracks at a time: 3\n");
  EXPECT_EQ(contents(dir.path / "settings.json"), R"({"jobs":3,"theme":"system"})");
  // Without TARVIK_JOBS the saved choice is also the count in force, so `jobs` follows
  // `jobs_setting`.
  EXPECT_EQ(lock(state)->jobs, 3u);
  EXPECT_EQ(get_jobs(state).setting, 3u);
  // Null: the automatic count again.
  EXPECT_EQ(logged([&] { ASSERT_TRUE(set_jobs(state, std::nullopt, 8)); }),
            "[settings t] tracks at a time: the default\n");
  EXPECT_EQ(contents(dir.path / "settings.json"), R"({"jobs":null,"theme":"system"})");
  EXPECT_FALSE(lock(state)->jobs);
  EXPECT_FALSE(lock(state)->jobs_setting);
}

// `jobs_setting` is what the file says and `jobs` is what is in force. With the pin at 2, the
// file's 1 loads as setting 1 and jobs 2; choosing 4 then changes the file and the setting to 4,
// while jobs stays 2.
TEST(SettingsCommands, PinWinsOverTheFile) {
  CleanEnv clean;
  ScopedEnv pin("TARVIK_JOBS", "2");
  const test::TempDir dir;
  const fs::path file = dir.path / "settings.json";
  std::ofstream(file) << R"({"jobs":1,"theme":"dark"})";
  Recorded app(dir.path);
  EXPECT_EQ(logged([&] { load_settings(app.handle); }),
            "[settings t] " + file.string() + ": theme dark, tracks at a time 1 (TARVIK_JOBS=2 wins)\n");
  AppState& state = *app.handle.state;
  EXPECT_EQ(lock(state)->jobs, 2u);
  EXPECT_EQ(lock(state)->jobs_setting, 1u);
  ASSERT_TRUE(set_jobs(state, 4, 8));
  EXPECT_EQ(contents(file), R"({"jobs":4,"theme":"dark"})");
  EXPECT_EQ(lock(state)->jobs_setting, 4u);
  EXPECT_EQ(lock(state)->jobs, 2u);
  EXPECT_EQ(get_jobs(state).env, 2u);
}

TEST(SettingsCommands, LoadNoteIsLogged) {
  CleanEnv clean;
  const test::TempDir dir;
  const fs::path file = dir.path / "settings.json";
  std::ofstream(file) << R"({"theme":"blue","jobs":0,"x":1})";
  ScopedEnv settings("TARVIK_SETTINGS", file.c_str());
  Recorded app(std::nullopt);  // TARVIK_SETTINGS needs no config folder
  // Two lines are expected: first the values in force, then the note on what was dropped. The
  // unknown member "x" is not mentioned.
  EXPECT_EQ(logged([&] { load_settings(app.handle); }),
            "[settings t] " + file.string() + ": theme system, tracks at a time the default\n[settings t] " +
                file.string() + R"(: theme "blue", jobs 0 not understood and not used)" + "\n");
  EXPECT_EQ(lock(*app.handle.state)->settings_path, file);
}

// A settings file that is not used, whole or in part, was said only on
// standard error; the window now carries it as its error. A count of tracks
// at a time the window would refuse (more than the cores) is not used.
TEST(SettingsCommands, FileNotUsedIsSaidInTheWindow) {
  CleanEnv clean;
  const test::TempDir dir;
  const fs::path file = dir.path / "settings.json";
  const std::string p = file.string();
  // A core count of 0 means unknown and is treated as one core, so the expected sentence has to do
  // the same.
  const std::string cores = std::to_string(std::max(1u, runtime::available_cores()));
  struct Case {
    std::string bytes;
    std::optional<std::string> error;  // the window's, after the load
  };
  const Case cases[] = {
      {R"({"jobs":1,"theme":"dark"})", std::nullopt},
      {"{", p + ": not read (parse error at line 1, column 2: syntax error while parsing object key - unexpected end "
                "of input; expected string literal); the defaults are used"},
      {R"({"jobs":18446744073709551615})",
       p + ": jobs 18446744073709551615 not used: 18446744073709551615 is more than this computer's " + cores +
           " cores"},
      {R"({"jobs":0,"theme":"dark"})", p + ": jobs 0 not understood and not used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the load. Opening it again empties the file of the previous case.
    std::ofstream(file) << c.bytes;
    // A fresh model for each case, so that an error left by one cannot pass for the next one's.
    Recorded app(dir.path);
    const std::string log = logged([&] { load_settings(app.handle); });
    const ModelGuard m = lock(*app.handle.state);
    EXPECT_EQ(m->error, c.error);
    // The window and the log must carry the same sentence; the log merely has more around it.
    if (c.error) EXPECT_NE(log.find(*c.error), std::string::npos) << log;
    // The count is the largest 64-bit value: it parses as a number, yet exceeds the cores of any
    // machine. It must reach neither the setting nor the count in force.
    if (c.bytes.find("18446744073709551615") != std::string::npos) {
      EXPECT_FALSE(m->jobs_setting);
      EXPECT_FALSE(m->jobs);
    }
  }
}

TEST(SettingsCommands, GetJobs) {
  CleanEnv clean;
  Recorded app(std::nullopt);
  // Nothing was loaded, so this is the answer for an untouched model.
  const JobsJson jobs = get_jobs(*app.handle.state);
  const unsigned cores = runtime::available_cores();
  // Memory that cannot be determined is passed on as 0, and the expected values below are worked
  // out from that same 0.
  const std::uint64_t memory = runtime::installed_memory_bytes().value_or(0);
  EXPECT_FALSE(jobs.setting);
  EXPECT_EQ(jobs.cores, cores);
  EXPECT_EQ(jobs.default_, runtime::parallel_workers(cores, memory));
  EXPECT_EQ(jobs.by_cores, runtime::workers_by_cores(cores));
  EXPECT_EQ(jobs.memory, runtime::workers_by_memory(memory));
  EXPECT_EQ(jobs.share, 30u);
  EXPECT_FALSE(jobs.env);
}

// Copies of the handle share one model and one sink.
TEST(AppHandle, CopiesShareStateAndSink) {
  CleanEnv clean;
  const test::TempDir dir;
  Recorded app(dir.path);
  load_settings(app.handle);
  const AppHandle copy = app.handle;
  // The change goes in through the copy and is looked for through the original, in the model as
  // well as in the event log.
  ASSERT_TRUE(set_theme(copy, "light"));
  EXPECT_EQ(get_theme(*app.handle.state), "light");
  EXPECT_EQ(app.events->size(), 1u);
  // A default handle has no sink, and emit must answer with an error instead of calling through an
  // empty pointer.
  EXPECT_EQ(AppHandle{}.emit("theme", "\"dark\"").error(), "there is no window to send theme to");
}

}  // namespace
}  // namespace tarvik::app
