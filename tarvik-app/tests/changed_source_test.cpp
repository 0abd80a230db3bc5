// A source file changed after its analysis: every later read of it, for an
// export or a preview, is refused with one sentence that names the file and
// says to make the masters again, and an export then writes nothing under a
// final name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "export_fixture.hpp"
#include "tarvik/app/commands/whole_file.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/headless/export_mode.hpp"
#include "tarvik/app/headless/say.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app {
using commands::whole_file_audio;
using model::ModelGuard;
namespace {

namespace fs = std::filesystem;
using test_export::ExportFixture;
using test_export::listing;
using test_export::request;

// One way a file changes after it was read, done to the file at the path.
struct Change {
  const char* what;
  std::function<void(const fs::path&, double rate, double seconds)> harm;
  bool identity_kept;  // size, inode and modification time as they were: only the bytes read tell
};

// Other audio of the same length written into the file's own bytes, and
// its modification time put back: the file's identity is what it was.
void rewrite_in_place(const fs::path& p, double rate, double seconds) {
  struct stat before{};
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  const fs::path other = p.string() + ".other";
  test::write_float_wav(other, test::music_like(rate, seconds, 0.45, 994));
  std::string bytes;
  {
    std::ifstream in(other, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove(other);
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(before.st_size));
  {
    std::fstream out(p, std::ios::in | std::ios::out | std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  struct stat after{};
  ASSERT_EQ(::stat(p.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// Every change keeps the file readable; only the first two and the last
// change its bytes without changing its size, shape or length.
const std::vector<Change>& changes() {
  static const std::vector<Change> all = {
      {"other audio of the same length written over it",
       [](const fs::path& p, double rate, double seconds) {
         test::write_float_wav(p, test::music_like(rate, seconds, 0.45, 991));
       },
       false},
      {"only its modification time moved",
       [](const fs::path& p, double, double) {
         fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(1));
       },
       false},
      {"a longer file copied over it",
       [](const fs::path& p, double rate, double seconds) {
         test::write_float_wav(p, test::music_like(rate, seconds * 2.0, 0.3, 992));
       },
       false},
      {"another file renamed into its place",
       [](const fs::path& p, double rate, double seconds) {
         const fs::path other = p.string() + ".other";
         test::write_float_wav(other, test::music_like(rate, seconds, 0.3, 993));
         fs::rename(other, p);
       },
       false},
      {"its bytes rewritten in place, its size, inode and modification time kept", rewrite_in_place, true},
  };
  return all;
}

TEST(ChangedSource, TheReleaseExportRefusesItAndWritesNothingUnderTheFinalName) {
  for (const Change& change : changes()) {
    // Only a read tells that change: below.
    if (change.identity_kept) continue;
    SCOPED_TRACE(change.what);
    ExportFixture f(2);
    ASSERT_TRUE(f.make());
    std::string base;
    {
      ModelGuard m = f.model();
      base = m->tracks[0].export_base;
    }
    change.harm(f.paths[0], test_export::track_rate, test_export::track_seconds);
    ASSERT_TRUE(commands::export_release(f.app, request(f.out, {"16-44.1", "24-44.1"}, {"wav"})));
    ASSERT_TRUE(f.export_ended());
    const nlohmann::json done = f.done();
    EXPECT_EQ(done["ok"], false);
    // No track began, so there is no unfinished folder to point to.
    EXPECT_EQ(done["error"],
              base + ": " + engine::changed_sentence(f.paths[0]) + ". Nothing of the release was written.");
    EXPECT_EQ(done["written"], nlohmann::json::array());
    EXPECT_TRUE(f.events("export-progress").empty()) << "no track began";
    EXPECT_TRUE(listing(f.out).empty()) << "neither the release nor an unfinished folder";
  }
}

// The file changes after the export has looked at every source, while an
// earlier track is written: its own read is refused.
TEST(ChangedSource, AFileChangedDuringTheExportIsRefusedWhenItIsRead) {
  ExportFixture f(2, "1");
  ASSERT_TRUE(f.make());
  std::string base;
  {
    ModelGuard m = f.model();
    base = m->tracks[1].export_base;
  }
  bool harmed = false;
  f.recording->watch = [&](const test_app::Event& e) {
    if (harmed || e.name != "export-progress") return;
    harmed = true;
    changes()[0].harm(f.paths[1], test_export::track_rate, test_export::track_seconds);
  };
  ASSERT_TRUE(commands::export_release(f.app, request(f.out, {"16-44.1"}, {"wav"})));
  ASSERT_TRUE(f.export_ended());
  f.recording->watch = nullptr;
  ASSERT_TRUE(harmed);
  const nlohmann::json done = f.done();
  EXPECT_EQ(done["ok"], false);
  const std::string sentence = base + ": " + engine::changed_sentence(f.paths[1]);
  EXPECT_EQ(done["error"].get<std::string>().substr(0, sentence.size()), sentence) << done;
}

// A file rewritten in place with its size, inode and modification time
// kept looks unchanged until it is read: the export's read of it meets other
// bytes than the analysis's, and refuses it before its master is made.
TEST(ChangedSource, AFileRewrittenInPlaceKeepingItsIdentityIsRefusedWhenItIsRead) {
  ExportFixture f(2, "1");
  ASSERT_TRUE(f.make());
  std::string base;
  {
    ModelGuard m = f.model();
    base = m->tracks[0].export_base;
  }
  const auto before = engine::file_identity(f.paths[0]);
  changes().back().harm(f.paths[0], test_export::track_rate, test_export::track_seconds);
  ASSERT_EQ(engine::file_identity(f.paths[0]), before);
  ASSERT_TRUE(commands::export_release(f.app, request(f.out, {"16-44.1"}, {"wav"})));
  ASSERT_TRUE(f.export_ended());
  const nlohmann::json done = f.done();
  EXPECT_EQ(done["ok"], false);
  const std::string sentence = base + ": " + engine::changed_sentence(f.paths[0]);
  const std::string error = done["error"].is_string() ? done["error"].get<std::string>() : done.dump();
  EXPECT_EQ(error.substr(0, sentence.size()), sentence) << done;
  EXPECT_EQ(done["written"], nlohmann::json::array()) << done;
}

// The command line's export of one file reads it once: a file that is no
// longer the one read when the analysis has ended (written to while it was
// read, or since) writes nothing and ends with status 1 and the sentence.
TEST(ChangedSource, TheCommandLineExportRefusesAFileChangedAfterItsRead) {
  for (const Change& change : changes()) {
    // One read has nothing to compare its bytes with.
    if (change.identity_kept) continue;
    SCOPED_TRACE(change.what);
    test::TempDir dir;
    const fs::path path = dir.path / "mix.wav";
    const double rate = 44100.0, seconds = 2.0;
    test::write_float_wav(path, test::music_like(rate, seconds, 0.3, 41));
    const fs::path out = dir.path / "out";
    bool harmed = false;
    headless::set_say_watch_for_tests([&](const std::string& line) {
      if (harmed || !line.starts_with("analyse:")) return;
      harmed = true;
      change.harm(path, rate, seconds);
    });
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status =
        headless::run_command_line({"--headless", "export", path.string(), out.string(), "--rows", "16-44.1"});
    const std::string said = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    headless::set_say_watch_for_tests({});
    ASSERT_TRUE(harmed) << said;
    EXPECT_EQ(status, 1) << said;
    EXPECT_EQ(err, engine::changed_sentence(path) + "\n");
    EXPECT_TRUE(listing(out).empty()) << "nothing written";
  }
}

// The reads a preview makes of a file it loaded before: a region of it and
// the whole file behind a region. A whole read also tells a file rewritten
// in place with its identity kept; a region read has no bytes to compare.
TEST(ChangedSource, PreviewReadsOfAChangedFileAreRefused) {
  struct Reader {
    const char* what;
    std::function<std::string(const engine::Loaded& whole, const engine::Loaded& region)> read;
    bool whole_read = false;
  };
  const Reader readers[] = {
      {"a region",
       [](const engine::Loaded& whole, const engine::Loaded&) {
         const auto read = engine::load_region(whole, 1000, 5000);
         return read ? std::string("read") : read.error();
       }},
      {"a region from the sketch",
       [](const engine::Loaded& whole, const engine::Loaded&) {
         const auto read = engine::load_region(whole.sketch(), 0, 100);
         return read ? std::string("read") : read.error();
       }},
      {"the whole file behind a region",
       [](const engine::Loaded&, const engine::Loaded& region) {
         const auto read = whole_file_audio(std::make_shared<const engine::Loaded>(region));
         return read ? std::string("read") : read.error();
       },
       true},
  };
  const double rate = 44100.0, seconds = 2.0;
  // Only the changes that keep the shape and length: the others have their
  // own sentences where shape and length are compared.
  for (std::size_t c = 0; c < changes().size(); ++c) {
    const Change& change = changes()[c];
    if (c >= 2 && !change.identity_kept) continue;
    for (const Reader& reader : readers) {
      if (change.identity_kept && !reader.whole_read) continue;
      SCOPED_TRACE(std::string(change.what) + ", " + reader.what);
      test::TempDir dir;
      const fs::path path = dir.path / "mix.wav";
      test::write_float_wav(path, test::music_like(rate, seconds, 0.3, 5));
      const auto whole = engine::load(path);
      ASSERT_TRUE(whole) << whole.error();
      ASSERT_TRUE(whole->identity.has_value());
      const auto region = engine::load_region(*whole, 0, 1000);
      ASSERT_TRUE(region) << region.error();
      EXPECT_EQ(reader.read(*whole, *region), "read") << "the unchanged file";
      change.harm(path, rate, seconds);
      EXPECT_EQ(reader.read(*whole, *region), engine::changed_sentence(path));
    }
  }
}

// The command line's release: a source replaced once the release level is
// found, before the export, or while the export writes another track's
// masters (one at a time: the first track's files are written before the
// second, replaced, is read). It ends with status 1 and the sentence, and
// no file is left, the first track's taken back with the rest.
TEST(ChangedSource, TheCommandLineReleaseEndsWithTheSentenceAndKeepsNothing) {
  struct Order {
    const char* jobs;
    std::size_t harmed;  // the track replaced
    const char* when;    // at the first line said that begins so
  };
  for (const Order order : {Order{"2", 0, "  scan:"}, Order{"0", 1, "  wrote 01 track 1 master"}}) {
    for (const Change& change : changes()) {
      // Told by the track's own read whenever it comes: once is enough.
      if (change.identity_kept && order.harmed != 0) continue;
      SCOPED_TRACE(std::string(change.what) + ", jobs " + order.jobs);
      test::TempDir dir;
      const std::vector<fs::path> paths =
          test_app::write_tracks(dir.path, 2, {test_export::track_rate, test_export::track_seconds, 31});
      const fs::path out = dir.path / "out";
      bool harmed = false;
      headless::set_say_watch_for_tests([&](const std::string& line) {
        if (harmed || !line.starts_with(order.when)) return;
        harmed = true;
        change.harm(paths[order.harmed], test_export::track_rate, test_export::track_seconds);
      });
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      const int status =
          headless::run_command_line({"--headless", "release", out.string(), "--jobs", order.jobs, "--rows", "16-44.1",
                                      "--", paths[0].string(), paths[1].string()});
      const std::string said = ::testing::internal::GetCapturedStdout();
      const std::string err = ::testing::internal::GetCapturedStderr();
      headless::set_say_watch_for_tests({});
      ASSERT_TRUE(harmed) << said;
      EXPECT_EQ(status, 1);
      // Log lines stand before the one sentence, which is the last line.
      const std::string sentence = core::text::format("{:02} track {} master: {}. Nothing of the release was kept.\n",
                                               order.harmed + 1, order.harmed + 1, engine::changed_sentence(paths[order.harmed]));
      EXPECT_TRUE(err.ends_with("\n" + sentence) || err == sentence) << err;
      if (order.harmed == 1) {
        EXPECT_NE(said.find("  wrote 01 track 1 master"), std::string::npos) << said;
      }
      EXPECT_FALSE(fs::exists(out)) << "made by the run, and left empty: " << listing(out).size() << " entries";
    }
  }
}

}  // namespace
}  // namespace tarvik::app
