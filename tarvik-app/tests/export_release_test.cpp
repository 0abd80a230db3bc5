// Exporting the release from the window: the refusals of `export_release`
// (nothing changed, nothing written), the replace questions, the staged
// release of several tracks and its events, a failing track, a panicking
// worker, and opening the finished folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "export_fixture.hpp"
#include "fault_seams.hpp"
#include "tarvik/app/commands/export_release.hpp"
#include "tarvik/app/commands/release_data.hpp"
#include "tarvik/app/engine/export_request.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/release/folder.hpp"
#include "tarvik/app/release/folder_lock.hpp"
#include "tarvik/app/runtime/priority.hpp"

namespace tarvik::app::test_export {
using commands::set_metadata;
using commands::set_track_field;
using model::ExportJson;
using model::MetadataJson;
using model::Model;
using model::ModelGuard;
using model::release_base;
namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The model's state a refusal must leave as it was.
struct Kept {
  bool exporting;
  std::optional<std::string> error;
  std::optional<fs::path> exported;
  bool operator==(const Kept&) const = default;
};

Kept kept(const Model& m) { return {m.exporting, m.error, m.exported_folder}; }

TEST(ExportRelease, RefusalsBeforeAnyMasterChangeAndWriteNothing) {
  struct Case {
    const char* what;
    std::function<void(Model&)> set;
    ExportJson asked;
    std::string refusal;
  };
  const std::string making = "the masters are being made; the rest of the window waits until they are";
  const std::vector<Case> cases = {
      {"an export runs", [](Model& m) { m.exporting = true; }, request("x", {"16-44.1"}, {"wav"}), "already exporting"},
      {"a make runs", [](Model& m) { m.making = true; }, request("x", {"16-44.1"}, {"wav"}), making},
      {"a scan runs", [](Model& m) { m.scanning = true; }, request("x", {"16-44.1"}, {"wav"}),
       "the release level is being chosen"},
      {"no tracks", [](Model& m) { m.tracks.clear(); }, request("x", {"16-44.1"}, {"wav"}), "no tracks"},
      {"colliding names",
       [](Model& m) {
         m.tracks[0].export_base = "a";
         m.tracks[1].export_base = "A";
       },
       request("x", {"16-44.1"}, {"wav"}),
       "two or more tracks would write the same files, and the later one would replace the earlier: A, a. Give "
       "them different names on step 4 before exporting."},
      {"an unknown row", [](Model&) {}, request("x", {"16-44.1", "20-48"}, {"wav"}), "unknown row `20-48`"},
      {"a container in capitals", [](Model&) {}, request("x", {"16-44.1"}, {"WAV"}), "unknown container `WAV`"},
      {"no rows, no MP3", [](Model&) {}, request("x", {}, {"wav"}), commands::nothing_to_write()},
      {"no containers, no MP3", [](Model&) {}, request("x", {"16-44.1"}, {}), commands::nothing_to_write()},
      {"no level", [](Model&) {}, request("x", {}, {}, true), "nothing has been analysed yet"},
      {"a level, no analysis", [](Model& m) { m.release_level = -14.0; }, request("x", {}, {}, true),
       "nothing has been analysed yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExportFixture f(0);
    {
      ModelGuard m = f.model();
      m->tracks.emplace_back(f.dir.path / "one.wav");
      m->tracks.emplace_back(f.dir.path / "two.wav");
      Model::renumber_bases(m->tracks);
      c.set(*m);
    }
    ExportJson asked = c.asked;
    asked.dir = f.out.string();
    const Kept before = kept(*f.model());
    const auto refused = export_release(f.app, asked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.refusal);
    EXPECT_EQ(kept(*f.model()), before);
    EXPECT_TRUE(f.recording->copy().empty()) << "a refusal sends nothing";
    EXPECT_TRUE(listing(f.out).empty());
  }
}

TEST(ExportRelease, RefusalsAfterTheMakeAndTheCoverThatFlacCarriesInside) {
  ExportFixture f(1);
  ASSERT_TRUE(f.make());
  {
    ModelGuard m = f.model();
    m->metadata.cover = std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0};
    m->metadata.cover_mime = "image/gif";
    m->metadata.cover_name = "cover.gif";
  }
  f.clear_events();
  const Kept before = kept(*f.model());
  const auto gif = export_release(f.app, request(f.out.string(), {"16-44.1"}, {"wav"}));
  ASSERT_FALSE(gif);
  EXPECT_EQ(gif.error(), "image/gif is not an image type this can write beside the audio; use JPEG or PNG");
  const auto no_dir = export_release(f.app, request("", {"16-44.1"}, {"flac"}));
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "choose a folder first");
  // Every ticked row above the track's rate: the release would stand
  // without this track's masters (or, as here, with nothing at all).
  const std::string name = Model::display_names(f.model()->tracks)[0];
  const auto above = export_release(f.app, request(f.out.string(), {"24-48"}, {"flac"}));
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error(),
            name + ": nothing to write: the source is 44.1 kHz, and the export does not raise the sample rate");
  EXPECT_EQ(kept(*f.model()), before);
  EXPECT_TRUE(f.recording->copy().empty());
  EXPECT_TRUE(listing(f.out).empty());

  ASSERT_TRUE(export_release(f.app, request(f.out.string(), {"16-44.1"}, {"flac"})));
  ASSERT_TRUE(f.export_ended());
  EXPECT_EQ(f.done()["ok"], true) << f.done().dump();
}

TEST(ExportRelease, OneTrackAsksBeforeReplacingItsFilesAndWritesIntoTheChosenFolder) {
  ExportFixture f(1);
  ASSERT_TRUE(f.make());
  f.model()->tracks[0].export_base = "Song";
  f.clear_events();
  write_bytes(f.out / "Song 16-44.1.wav", "old");
  const auto exists = export_release(f.app, request(f.out.string(), {"16-44.1"}, {"wav"}));
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error(), "EXISTS\nSong 16-44.1.wav");

  fs::remove(f.out / "Song 16-44.1.wav");
  write_bytes(f.out / "song.MP3", "old");
  const auto mp3 = export_release(f.app, request(f.out.string(), {}, {}, true));
  ASSERT_FALSE(mp3);
  EXPECT_EQ(mp3.error(), "EXISTS\nsong.MP3");
  EXPECT_TRUE(f.recording->copy().empty());

  write_bytes(f.out / "Song 16-44.1.wav", "old");
  ASSERT_TRUE(export_release(f.app, request(f.out.string() + "/", {"16-44.1"}, {"wav"}, false, true)));
  ASSERT_TRUE(f.export_ended());
  const auto done = f.done();
  EXPECT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["written"], nlohmann::json({"Song 16-44.1.wav"}));
  EXPECT_EQ(done["folder"], "out") << "the last normal component, also after a trailing slash";
  EXPECT_TRUE(std::regex_match(done["target_line"].get<std::string>(), std::regex(R"(track target -\d+\.\d\d LUFS)")))
      << done["target_line"];
  EXPECT_EQ(done["landing"].get<std::string>().find("The report"), std::string::npos);
  EXPECT_EQ(listing(f.out), (std::vector<std::string>{"Song 16-44.1.wav", "song.MP3"})) << "no staging folder";
  EXPECT_GT(fs::file_size(f.out / "Song 16-44.1.wav"), 1000u);
}

TEST(ExportRelease, AnExistingReleaseFolderIsNamedAndMergedInto) {
  ExportFixture f(2);
  ASSERT_TRUE(f.make());
  const std::string name = f.model()->release_folder_name();
  const fs::path final = f.out / name;
  fs::create_directories(final);
  write_bytes(final / "notes of mine.txt", "keep");
  const auto exists = export_release(f.app, request(f.out.string(), {"16-44.1"}, {"wav"}));
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error(), "EXISTS\n" + final.string() + "  (a folder of that name is already there)");
  ASSERT_TRUE(export_release(f.app, request(f.out.string(), {"16-44.1"}, {"wav"}, false, true)));
  ASSERT_TRUE(f.export_ended());
  const auto done = f.done();
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["folder"], name);
  std::vector<std::string> expected;
  for (const auto& w : done["written"]) expected.push_back(w.get<std::string>());
  expected.push_back("notes of mine.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(final), expected);
  EXPECT_EQ(listing(f.out), std::vector<std::string>{name}) << "no staging folder left";
}

// Every name the length check accepts is written: an export name of 242
// bytes, whose longest file has the 255 bytes a name may have, and an album
// of 81 three-byte characters, whose report and folder are named after it.
TEST(ExportRelease, NamesAtTheLengthLimitAreWritten) {
  ExportFixture f(2);
  ASSERT_TRUE(f.make());
  const std::string longest(242, 'n');
  ASSERT_TRUE(set_track_field(f.app, 0, "export_base", longest));
  std::string album;
  for (int i = 0; i < 81; ++i) album += "\u97f3";
  MetadataJson texts;
  texts.album = album;
  ASSERT_TRUE(set_metadata(f.app, texts));
  const std::string folder = f.model()->release_folder_name();
  const std::string base = release_base(*f.model());
  ASSERT_TRUE(export_release(f.app, request(f.out.string(), {"24-44.1"}, {"flac"})));
  ASSERT_TRUE(f.export_ended());
  const auto done = f.done();
  ASSERT_EQ(done["ok"], true) << done.dump();
  const std::string file = longest + " 24-44.1.flac";
  EXPECT_EQ(file.size(), 255u);
  EXPECT_TRUE(fs::exists(f.out / folder / file));
  EXPECT_TRUE(fs::exists(f.out / folder / (base + " report.txt")));
  for (const std::string& name : listing(f.out / folder)) EXPECT_FALSE(name.ends_with(".new")) << name;
}

// A release folder name that is a link to another folder, with and without
// overwrite: refused at once, and nothing reaches the link's target.
TEST(ExportRelease, AReleaseFolderThatIsALinkIsRefusedAndNothingReachesItsTarget) {
  ExportFixture f(2);
  ASSERT_TRUE(f.make());
  const std::string name = f.model()->release_folder_name();
  const fs::path final = f.out / name;
  const fs::path elsewhere = f.dir.path / "elsewhere";
  fs::create_directories(elsewhere);
  write_bytes(elsewhere / "notes of mine.txt", "keep");
  fs::create_directory_symlink(elsewhere, final);
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "no overwrite");
    const auto refused = export_release(f.app, request(f.out.string(), {"16-44.1"}, {"wav"}, false, overwrite));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), final.string() +
                                   " is a symbolic link; a release is never written through one: choose another "
                                   "folder, or another name for the release");
    EXPECT_FALSE(f.model()->exporting);
  }
  EXPECT_TRUE(f.events("export-done").empty());
  EXPECT_EQ(listing(elsewhere), std::vector<std::string>{"notes of mine.txt"});
  EXPECT_EQ(listing(f.out), std::vector<std::string>{name});
}

// The chosen folder held by another run (here the test, as another export
// or a command-line release would) refuses the export at once; so does a
// master whose name is one of the tracks' own files, even when replacing
// files was agreed to. Nothing is written, the model does not export.
TEST(ExportRelease, AHeldFolderAndAMasterOverItsOwnTrackAreRefused) {
  ExportFixture f(1);
  ASSERT_TRUE(f.make());
  f.model()->tracks[0].export_base = "Song";
  f.clear_events();
  const Kept before = kept(*f.model());
  {
    const auto held = release::lock_release_folder(f.out);
    ASSERT_TRUE(held) << held.error().sentence;
    const auto refused = export_release(f.app, request(f.out.string(), {"16-44.1"}, {"wav"}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "another export or release is writing into " + f.out.string() +
                                   ": wait until it has ended, or choose another folder");
  }
  EXPECT_TRUE(listing(f.out).empty());

  // The track's own file under the name its master would take.
  const fs::path own = f.out / "Song 16-44.1.wav";
  fs::rename(f.paths[0], own);
  const std::string bytes = [&] {
    std::ifstream in(own, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  f.model()->tracks[0].path = own;
  const auto over_input = export_release(f.app, request(f.out.string(), {"16-44.1"}, {"wav"}, false, true));
  ASSERT_FALSE(over_input);
  EXPECT_EQ(over_input.error(), "Song 16-44.1.wav would be written over the input " + own.string() +
                                    ": choose another folder or move the input out of it");
  EXPECT_TRUE(f.recording->copy().empty());
  EXPECT_EQ(kept(*f.model()), before);
  EXPECT_EQ(listing(f.out), std::vector<std::string>{"Song 16-44.1.wav"});
  std::ifstream in(own, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == bytes) << "the track's file is untouched";
}

// A folder where a master of the release goes refuses the last step whole:
// the release folder keeps every file as it was, and the sentence says where
// the new release is.
TEST(ExportRelease, AFolderInTheWayOfTheMoveLeavesTheReleaseFolderAsItWas) {
  ExportFixture f(2);
  ASSERT_TRUE(f.make());
  std::string name;
  std::vector<std::string> planned;
  {
    ModelGuard m = f.model();
    name = m->release_folder_name();
    const std::vector<engine::Row> rows{*engine::parse_row("16-44.1")};
    const std::vector<io::write::Container> containers{io::write::Container::Wav};
    planned = release::release_planned_names(m->release_track_files(), rows, containers, false);
  }
  ASSERT_EQ(planned.size(), 2u);
  const fs::path final = f.out / name;
  fs::create_directories(final / planned[1]);
  write_bytes(final / planned[0], "an older master");
  write_bytes(final / planned[1] / "inside.txt", "a folder's file");
  ASSERT_TRUE(export_release(f.app, request(f.out.string(), {"16-44.1"}, {"wav"}, false, true)));
  ASSERT_TRUE(f.export_ended());
  const auto done = f.done();
  EXPECT_EQ(done["ok"], false);
  const fs::path staging = f.out / (name + " (writing\u2026)");
  EXPECT_EQ(done["error"], "the release could not be given its name: " + staging.string() + " → " + final.string() +
                               ": " + planned[1] + " is in the way: it is a folder, not a file. “" + name +
                               "” is as it was; the new release is in “" + name + " (writing\u2026)”.")
      << done;
  EXPECT_EQ(listing(final), (std::vector<std::string>{planned[0], planned[1]}));
  std::ifstream older(final / planned[0], std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "an older master");
  EXPECT_EQ(listing(final / planned[1]), std::vector<std::string>{"inside.txt"});
  std::vector<std::string> written;
  for (const auto& w : done["written"]) written.push_back(w.get<std::string>());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(listing(staging), written);
}

}  // namespace
}  // namespace tarvik::app::test_export
