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
#include <map>
#include <stdexcept>

#include "ordinary_user.hpp"
#include "referee.hpp"
#include "tarvik/app/engine/export_request.hpp"

namespace tarvik::app::release {
using engine::parse_container;
using engine::parse_row;
namespace {

namespace fs = std::filesystem;
using io::write::Container;

void write_bytes(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The planning's own rows, not the engine's table: a row added there
// changes no case here.
const std::vector<engine::Row> all_rows{{44100.0, false}, {44100.0, true}, {48000.0, true}};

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

// A track not read yet is planned at a rate that skips nothing of the
// engine's rows or the MP3: its skips are said once its rate is known.
TEST(ReleasePlan, ATrackNotReadYetPlansEveryFile) {
  const std::vector<TrackFiles> unread{{"Song master"}};
  EXPECT_EQ(release_planned_skips(unread, engine::row_table(), true), std::vector<std::string>{});
  EXPECT_EQ(release_planned_names(unread, engine::row_table(), std::vector<Container>{Container::Wav}, true).size(),
            engine::row_table().size() + 1);
}

TEST(ReleasePlan, RowAndContainerWords) {
  EXPECT_EQ(parse_row("16-44.1"), (engine::Row{44100.0, false}));
  EXPECT_EQ(parse_row("24-44.1"), (engine::Row{44100.0, true}));
  EXPECT_EQ(parse_row("24-48"), (engine::Row{48000.0, true}));
  EXPECT_EQ(parse_row("20-48").error(), "unknown row `20-48`");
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
  write_bytes(staging / "a.wav", "a");
  EXPECT_EQ(finish_release_folder(staging, final), std::nullopt);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(read_file(final / "a.wav"), "a");
}

TEST(ReleaseFolder, ExistingFinalFolderTakesTheEntriesAndReplacesSameNames) {
  test::TempDir dir;
  const fs::path staging = staging_folder(dir.path, "Album"), final = final_folder(dir.path, "Album");
  fs::create_directory(staging);
  fs::create_directory(final);
  write_bytes(staging / "a.wav", "new");
  write_bytes(staging / "b.wav", "b");
  write_bytes(final / "a.wav", "old");
  write_bytes(final / "keep.txt", "k");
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
      write_bytes(elsewhere / "keep.txt", "k");
    }
    fs::create_directory_symlink(elsewhere, final);
    fs::create_directory(staging);
    write_bytes(staging / "a.wav", "a");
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
    std::string pattern = (fs::temp_directory_path() / "tarvik-folder-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return "no temporary folder";
    const fs::path dir = pattern;
    const fs::path staging = staging_folder(dir, "Album"), final = final_folder(dir, "Album");
    fs::create_directory(staging);
    fs::create_directory(final);
    write_bytes(staging / "a.wav", "a");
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

// Everything in a folder, by name: a file's bytes, else what stands there.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const fs::file_status status = entry.symlink_status();
    std::string what = fs::is_regular_file(status) ? read_file(entry.path())
                       : fs::is_symlink(status)    ? "link to " + fs::read_symlink(entry.path()).string()
                       : fs::is_directory(status)  ? "folder"
                                                   : "other";
    found[entry.path().filename().string()] = std::move(what);
  }
  return found;
}

// Releases the finish seam at the end of a test, also when it fails.
struct MoveSeam {
  explicit MoveSeam(std::function<std::optional<int>(std::size_t)> seam) { set_finish_move_for_tests(std::move(seam)); }
  ~MoveSeam() { set_finish_move_for_tests({}); }
  MoveSeam(const MoveSeam&) = delete;
  MoveSeam& operator=(const MoveSeam&) = delete;
};

// An older release in the final folder (two files the new one replaces and
// one it keeps) and a new release of three files in the staging folder.
struct TwoReleases {
  test::TempDir dir;
  fs::path staging, final;
  std::map<std::string, std::string> old_release, new_files, merged;
  TwoReleases() : staging(staging_folder(dir.path, "Album")), final(final_folder(dir.path, "Album")) {
    fs::create_directory(staging);
    fs::create_directory(final);
    old_release = {{"01 a.wav", "old a"}, {"02 b.wav", "old b"}, {"notes.txt", "kept"}};
    new_files = {{"01 a.wav", "new a"}, {"02 b.wav", "new b"}, {"03 c.wav", "new c"}};
    for (const auto& [name, text] : old_release) write_bytes(final / name, text);
    for (const auto& [name, text] : new_files) write_bytes(staging / name, text);
    merged = new_files;
    merged["notes.txt"] = "kept";
  }
};
// The moves a finish of TwoReleases makes: two files aside, the mark that
// all are, three files in.
constexpr std::size_t two_releases_moves = 6;
constexpr std::size_t first_move_in = 3;

// Anything but a regular file where a file of the release goes refuses the
// whole move before anything moves: the name blocked is the one a move file
// by file would reach last, so nothing may have moved before it.
TEST(ReleaseFolder, EveryNameIsCheckedBeforeTheFirstMove) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& dir)> put;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a folder",
       [](const fs::path& at, const fs::path&) {
         fs::create_directory(at);
         write_bytes(at / "inside.txt", "i");
       },
       "is in the way: it is a folder, not a file"},
      {"a link to a file",
       [](const fs::path& at, const fs::path& dir) {
         write_bytes(dir / "elsewhere.wav", "e");
         fs::create_symlink(dir / "elsewhere.wav", at);
       },
       "is in the way: it is not a regular file"},
      {"a link to nothing", [](const fs::path& at, const fs::path& dir) { fs::create_symlink(dir / "nothing", at); },
       "is in the way: it is not a regular file"},
      {"a named pipe", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "is in the way: it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoReleases r;
    std::string last;
    for (const auto& entry : fs::directory_iterator(r.staging)) last = entry.path().filename().string();
    fs::remove(r.final / last);
    c.put(r.final / last, r.dir.path);
    const auto final_before = folder_contents(r.final);
    const auto failed = finish_release_folder(r.staging, r.final);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->sentence, "the release could not be given its name: " + r.staging.native() + " → " +
                                    r.final.native() + ": " + last + " " + c.reason);
    EXPECT_TRUE(failed->final_as_before);
    EXPECT_EQ(folder_contents(r.final), final_before);
    EXPECT_EQ(folder_contents(r.staging), r.new_files);
  }
}

// A move that fails, whichever it is, puts back every move made before it:
// the final folder is as it was, the staging folder holds the whole new
// release; with no move failing the new release stands beside the file it
// does not replace.
TEST(ReleaseFolder, AFailedMovePutsBackEveryMoveBeforeIt) {
  for (std::size_t failing = 0; failing <= two_releases_moves; ++failing) {
    SCOPED_TRACE(failing);
    TwoReleases r;
    const MoveSeam seam([failing](std::size_t move) { return move == failing ? std::optional<int>(EIO) : std::nullopt; });
    const auto failed = finish_release_folder(r.staging, r.final);
    if (failing == two_releases_moves) {
      EXPECT_EQ(failed, std::nullopt);
      EXPECT_EQ(folder_contents(r.final), r.merged);
      EXPECT_FALSE(fs::exists(r.staging));
      continue;
    }
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->sentence, "the release could not be given its name: " + r.staging.native() + " → " +
                                    r.final.native() + ": Input/output error");
    EXPECT_TRUE(failed->final_as_before);
    EXPECT_EQ(folder_contents(r.final), r.old_release);
    EXPECT_EQ(folder_contents(r.staging), r.new_files);
  }
}

// A run killed at any move (the seam's throw leaves the moves where they
// are) leaves what the next run puts right before clearing the staging
// folder: the old release while the old files were moving aside, the new
// one once they all were.
TEST(ReleaseFolder, AKillDuringTheMovesLeavesTheOldReleaseOrTheNew) {
  for (std::size_t killed = 0; killed < two_releases_moves; ++killed) {
    SCOPED_TRACE(killed);
    TwoReleases r;
    {
      const MoveSeam seam([killed](std::size_t move) -> std::optional<int> {
        if (move == killed) throw std::runtime_error("killed");
        return std::nullopt;
      });
      EXPECT_THROW((void)finish_release_folder(r.staging, r.final), std::runtime_error);
    }
    EXPECT_EQ(recover_release_folder(r.staging, r.final), std::nullopt);
    EXPECT_EQ(clear_staging_folder(r.staging), std::nullopt);
    EXPECT_EQ(folder_contents(r.final), killed < first_move_in ? r.old_release : r.merged);
  }
}

TEST(ReleaseFolder, ClearingAStagingFolderNeverFollowsALink) {
  test::TempDir dir;
  const fs::path outside = dir.path / "outside";
  fs::create_directory(outside);
  write_bytes(outside / "precious.wav", "p");
  const fs::path staging = staging_folder(dir.path, "Album");
  fs::create_directories(staging / "inner" / "deeper");
  write_bytes(staging / "a.wav", "a");
  write_bytes(staging / "inner" / "deeper" / "b.wav", "b");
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
