#include "tarvik/app/release/folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "ordinary_user.hpp"
#include "referee.hpp"
#include "tarvik/app/engine/export_request.hpp"

namespace tarvik::app::release {
using engine::parse_container;
using engine::parse_row;
namespace {

namespace fs = std::filesystem;
using io::write::Container;

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const std::vector<engine::Row> all_rows = engine::Row::delivery_set();

TEST(ReleasePlan, NamesOfEveryTrackOnceInFirstOrder) {
  // Two tracks with the same base plan the same files: each name once.
  const std::vector<TrackFiles> tracks{{"01 Intro master", 44100.0}, {"01 Intro master", 96000.0}, {"02 Song master", 48000.0}};
  const std::vector<Container> containers{Container::Wav, Container::Flac};
  const auto names = release_planned_names(tracks, all_rows, containers, true);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "01 Intro master 16-44.1.wav", "01 Intro master 16-44.1.flac", "01 Intro master 24-44.1.wav",
                       "01 Intro master 24-44.1.flac", "01 Intro master.mp3", "01 Intro master 24-48.wav",
                       "01 Intro master 24-48.flac", "02 Song master 16-44.1.wav", "02 Song master 16-44.1.flac",
                       "02 Song master 24-44.1.wav", "02 Song master 24-44.1.flac", "02 Song master 24-48.wav",
                       "02 Song master 24-48.flac", "02 Song master.mp3"}));
}

TEST(ReleasePlan, SkipsArePlainForOneTrackAndNamedForMore) {
  const std::vector<TrackFiles> one{{"Song master", 44100.0}};
  EXPECT_EQ(release_planned_skips(one, all_rows, false),
            (std::vector<std::string>{
                "24-bit / 48 kHz: the source is 44.1 kHz, and the export does not raise the sample rate"}));
  const std::vector<TrackFiles> two{{"01 A master", 44100.0}, {"02 B master", 32000.0}};
  EXPECT_EQ(release_planned_skips(two, all_rows, true),
            (std::vector<std::string>{
                "01 A master — 24-bit / 48 kHz: the source is 44.1 kHz, and the export does not raise the sample rate",
                "02 B master — 16-bit / 44.1 kHz: the source is 32 kHz, and the export does not raise the sample rate",
                "02 B master — 24-bit / 44.1 kHz: the source is 32 kHz, and the export does not raise the sample rate",
                "02 B master — 24-bit / 48 kHz: the source is 32 kHz, and the export does not raise the sample rate",
                "02 B master — MP3 320 (made from the 44.1 kHz file): the source is 32 kHz, and the export does not "
                "raise the sample rate"}));
  EXPECT_TRUE(release_planned_skips({}, all_rows, true).empty());
}

TEST(ReleasePlan, RowAndContainerWords) {
  EXPECT_EQ(parse_row("16-44.1"), (engine::Row{44100.0, false}));
  EXPECT_EQ(parse_row("24-44.1"), (engine::Row{44100.0, true}));
  EXPECT_EQ(parse_row("24-48"), (engine::Row{48000.0, true}));
  EXPECT_EQ(parse_row("24-96").error(), "unknown row `24-96`");
  EXPECT_EQ(parse_row(" 24-48").error(), "unknown row ` 24-48`");
  EXPECT_EQ(parse_container("wav"), Container::Wav);
  EXPECT_EQ(parse_container("aiff"), Container::Aiff);
  EXPECT_EQ(parse_container("flac"), Container::Flac);
  EXPECT_EQ(parse_container("WAV").error(), "unknown container `WAV`");
}

TEST(ReleaseFolder, StagingNameEndsInAnEllipsisCharacter) {
  EXPECT_EQ(staging_folder("/out", "Album").native(), "/out/Album (writing\xE2\x80\xA6)");
  EXPECT_EQ(final_folder("/out", "Album").native(), "/out/Album");
}

TEST(ReleaseFolder, AbsentFinalFolderIsAPlainRename) {
  test::TempDir dir;
  const fs::path staging = staging_folder(dir.path, "Album"), final = final_folder(dir.path, "Album");
  fs::create_directory(staging);
  write_file(staging / "a.wav", "a");
  EXPECT_EQ(finish_release_folder(staging, final), std::nullopt);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(read_file(final / "a.wav"), "a");
}

TEST(ReleaseFolder, ExistingFinalFolderTakesTheEntriesAndReplacesSameNames) {
  test::TempDir dir;
  const fs::path staging = staging_folder(dir.path, "Album"), final = final_folder(dir.path, "Album");
  fs::create_directory(staging);
  fs::create_directory(final);
  write_file(staging / "a.wav", "new");
  write_file(staging / "b.wav", "b");
  write_file(final / "a.wav", "old");
  write_file(final / "keep.txt", "k");
  EXPECT_EQ(finish_release_folder(staging, final), std::nullopt);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(read_file(final / "a.wav"), "new");
  EXPECT_EQ(read_file(final / "b.wav"), "b");
  EXPECT_EQ(read_file(final / "keep.txt"), "k");
}

TEST(ReleaseFolder, MissingStagingFolderIsTheSentence) {
  test::TempDir dir;
  const fs::path staging = dir.path / "gone", final = dir.path / "Album";
  EXPECT_EQ(finish_release_folder(staging, final),
            (FinishFailure{"the release could not be given its name: " + staging.native() + " → " + final.native() +
                               ": No such file or directory",
                           true}));
}

// A link in the final folder's place, to another folder or to nothing: the
// release is not moved through it, the link and what it points to stay as
// they were and the staging folder keeps everything.
TEST(ReleaseFolder, ALinkInTheFinalFoldersPlaceIsNeverWrittenThrough) {
  struct Case {
    const char* what;
    bool target_exists;
  };
  for (const Case c : {Case{"a link to another folder", true}, Case{"a link to nothing", false}}) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path staging = staging_folder(dir.path, "Album"), final = final_folder(dir.path, "Album");
    const fs::path elsewhere = dir.path / "elsewhere";
    if (c.target_exists) {
      fs::create_directory(elsewhere);
      write_file(elsewhere / "keep.txt", "k");
    }
    fs::create_directory_symlink(elsewhere, final);
    fs::create_directory(staging);
    write_file(staging / "a.wav", "a");
    EXPECT_EQ(finish_release_folder(staging, final),
              (FinishFailure{"the release could not be given its name: " + staging.native() + " → " +
                                 final.native() + ": Too many levels of symbolic links",
                             true}));
    EXPECT_TRUE(fs::is_symlink(final));
    EXPECT_EQ(read_file(staging / "a.wav"), "a");
    EXPECT_FALSE(fs::exists(elsewhere / "a.wav"));
    if (c.target_exists) {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(elsewhere)) names.push_back(e.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
    }
  }
}

using test::as_ordinary_user;

TEST(ReleaseFolder, UnwritableFinalFolderKeepsTheStagingFolder) {
  const std::string failure = as_ordinary_user([]() -> std::string {
    char pattern[] = "/tmp/tarvik-folder-XXXXXX";
    if (!::mkdtemp(pattern)) return "no temporary folder";
    const fs::path dir = pattern;
    const fs::path staging = staging_folder(dir, "Album"), final = final_folder(dir, "Album");
    fs::create_directory(staging);
    fs::create_directory(final);
    write_file(staging / "a.wav", "a");
    fs::permissions(final, fs::perms::owner_read | fs::perms::owner_exec);
    const auto finished = finish_release_folder(staging, final);
    const std::optional<std::string> said =
        finished ? std::optional<std::string>(finished->sentence) : std::nullopt;
    fs::permissions(final, fs::perms::owner_all);
    std::string result;
    const std::string expected = "the release could not be given its name: " + staging.native() + " → " +
                                 final.native() + ": Permission denied";
    if (said != expected) result = "said: " + said.value_or("nothing");
    else if (!finished->final_as_before) result = "said the final folder changed";
    else if (read_file(staging / "a.wav") != "a") result = "the staged file was lost";
    else if (fs::exists(final / "a.wav")) result = "the file moved";
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return result;
  });
  EXPECT_EQ(failure, "");
}

TEST(ReleaseFolder, ClearingAStagingFolderNeverFollowsALink) {
  test::TempDir dir;
  const fs::path outside = dir.path / "outside";
  fs::create_directory(outside);
  write_file(outside / "precious.wav", "p");
  const fs::path staging = staging_folder(dir.path, "Album");
  fs::create_directories(staging / "inner" / "deeper");
  write_file(staging / "a.wav", "a");
  write_file(staging / "inner" / "deeper" / "b.wav", "b");
  fs::create_directory_symlink(outside, staging / "link");
  fs::create_directory_symlink(outside, staging / "inner" / "link");
  fs::create_symlink(outside / "precious.wav", staging / "file-link");
  EXPECT_EQ(clear_staging_folder(staging), std::nullopt);
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
  EXPECT_EQ(read_file(outside / "precious.wav"), "p");

  // A staging path that is itself a link: the link goes, its target stays.
  fs::create_directory_symlink(outside, staging);
  EXPECT_EQ(clear_staging_folder(staging), std::nullopt);
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
  EXPECT_EQ(read_file(outside / "precious.wav"), "p");

  // Nothing there: nothing to do.
  EXPECT_EQ(clear_staging_folder(staging), std::nullopt);
}

struct DisplayCase {
  std::vector<fs::path> paths;
  std::vector<std::string> names;
};

TEST(DisplayNames, ShortestTailNoOtherPathShares) {
  const std::vector<DisplayCase> cases{
      {{"/a/x/song.wav", "/b/y/song.wav"}, {"x/song.wav", "y/song.wav"}},
      {{"/a/song.wav", "/a/other.wav"}, {"song.wav", "other.wav"}},
      {{"/a/song.wav", "/a/song.wav"}, {"a/song.wav", "a/song.wav"}},
      {{"x/song.wav", "/b/x/song.wav"}, {"x/song.wav", "b/x/song.wav"}},
      {{"/m/./a/../song.wav"}, {"song.wav"}},
      {{"/music/a\xFF.wav", "/other/a\xFF.wav"}, {"music/a\xEF\xBF\xBD.wav", "other/a\xEF\xBF\xBD.wav"}},
      {{}, {}},
  };
  for (const DisplayCase& c : cases) EXPECT_EQ(display_names(c.paths), c.names) << c.paths.size();
}

TEST(DisplayNames, RefusalLine) {
  EXPECT_EQ(refusal_line("/music/a.txt", "not an audio file"), "a.txt was not added — not an audio file");
  EXPECT_EQ(refusal_line("/music/b\xFF.wav", "R"), "b\xEF\xBF\xBD.wav was not added — R");
  EXPECT_EQ(refusal_line("/", "R"), "/ was not added — R");
  EXPECT_EQ(refusal_line("/music/..", "R"), "/music/.. was not added — R");
}

}  // namespace
}  // namespace tarvik::app::release
