// The release data's commands: a track's texts and export name, the
// suggested titles, the release's texts, cover and folder name. Tables of
// what is typed and what is kept; a refusal changes nothing and sends no
// readout.
#include "tarvik/app/commands/release_data.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "command_fixture.hpp"
#include "tarvik/app/engine/cover.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/readout/readout_json.hpp"

namespace tarvik::app {
using commands::clear_cover;
using commands::set_cover;
using commands::set_metadata;
using commands::set_release_folder;
using commands::set_track_field;
using commands::use_suggested_titles;
using model::AppHandle;
using model::AppState;
using model::CoverBytes;
using model::MetadataJson;
using model::Model;
using model::ModelGuard;
using model::TrackEntry;
using model::release_base;
namespace {

namespace fs = std::filesystem;
using test_commands::CommandFixture;

// Three tracks under "/music", nothing typed.
Model three_tracks() {
  Model m;
  for (const char* name : {"one.wav", "two.wav", "three.wav"}) m.tracks.emplace_back(fs::path("/music") / name);
  // Gives the tracks their default export names from their place and file name: the second becomes
  // "02 two master". The export name cases below rest on these.
  Model::renumber_bases(m.tracks);
  return m;
}

// The start of a PNG with zeros after it and no picture data. set_cover takes it as image/png, so
// a cover test can ask for the exact byte count it wants to see reported.
std::vector<std::uint8_t> png_bytes(std::size_t size) {
  std::vector<std::uint8_t> b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                 0,    0,    0,    4,    0,    0,    0,    3,    8, 2, 0, 0, 0};
  // The size asked for never cuts the head short: png_bytes(10) still gives the 29 bytes above,
  // png_bytes(100) gives them and 71 zeros.
  b.resize(std::max(size, b.size()), 0);
  return b;
}

// Everything the window shows of the model, as it is sent.
std::string sent_readout(AppState& state) { return readout::readout_json(readout::readout(state)); }

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the command under test opens the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(SetTrackField, TypedTextsAreTrimmedAndCheckedByField) {
  // A row with a refusal leaves check empty. The loop moves on before calling it, as calling an
  // empty std::function throws.
  struct Case {
    // Counted from 0: 1 is two.wav, and 3 is the first index past the end.
    std::uint64_t index;
    const char* field;
    const char* value;
    std::optional<std::string> refusal;
    std::function<void(const TrackEntry&)> check;  // of track 1, when accepted
  };
  // Blank text clears a title or an ISRC but is refused for an export name, and a no-break space
  // counts as blank. The last row has both a wrong index and a wrong field: the answer names the
  // track, so the index is checked first.
  const std::vector<Case> cases{
      {1, "title", "  Song  ", std::nullopt, [](const TrackEntry& t) { EXPECT_EQ(t.title, "Song"); }},
      {1, "title", " \t\u00A0 ", std::nullopt, [](const TrackEntry& t) { EXPECT_FALSE(t.title); }},
      {1, "artist", " Ana ", std::nullopt, [](const TrackEntry& t) { EXPECT_EQ(t.artist, "Ana"); }},
      {1, "isrc", "  ", std::nullopt, [](const TrackEntry& t) { EXPECT_FALSE(t.isrc); }},
      {1, "isrc", "GBAYE0000001", std::nullopt, [](const TrackEntry& t) { EXPECT_EQ(t.isrc, "GBAYE0000001"); }},
      {1, "export_base", " My Mix ", std::nullopt,
       [](const TrackEntry& t) {
         // Trimming takes the outer spaces and leaves the one between the words.
         EXPECT_EQ(t.export_base, "My Mix");
         EXPECT_TRUE(t.export_base_edited);
       }},
      {1, "export_base_default", "ignored", std::nullopt,
       [](const TrackEntry& t) {
         // The value sent with this field plays no part. The name is made again from the track's
         // place and file name, and the edited mark goes, so later renumbering may change it.
         EXPECT_EQ(t.export_base, "02 two master");
         EXPECT_FALSE(t.export_base_edited);
       }},
      {1, "export_base", "a/b", "`/` cannot be in a file name", {}},
      {1, "export_base", "   ", "the name is empty", {}},
      {1, "Title", "Song", "no field called Title", {}},
      {1, "colour", "red", "no field called colour", {}},
      {9, "title", "Song", "no such track", {}},
      {3, "Title", "Song", "no such track", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = \"" + c.value + "\"");
    Model model = three_tracks();
    // The old values differ from what the accepted rows expect, so a blank that clears the title
    // can be told from a command that did nothing.
    model.tracks[1].title = "Old";
    model.tracks[1].isrc = "OLD";
    model.tracks[1].export_base = "Typed";
    model.tracks[1].export_base_edited = true;
    CommandFixture f(std::move(model));
    const auto answer = set_track_field(f.app, c.index, c.field, c.value);
    if (c.refusal) {
      // ASSERT leaves the test here, before error() is read from an answer that holds no error.
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.refusal);
      EXPECT_EQ(f.readouts(), 0u);
      ModelGuard m = f.model();
      EXPECT_EQ(m->tracks[1].title, "Old");
      EXPECT_EQ(m->tracks[1].export_base, "Typed");
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(f.readouts(), 1u);
    // The guard is a temporary that lives to the end of this statement, so the track it gives
    // stays valid while check reads it.
    c.check(f.model()->tracks[1]);
  }
}

TEST(SetTrackField, ATypedBaseOutlivesRenumberingAndTheDefaultComesBack) {
  CommandFixture f(three_tracks());
  ASSERT_TRUE(set_track_field(f.app, 1, "export_base", " My Mix "));
  {
    // The block ends the guard before the next command has to change the same model.
    ModelGuard m = f.model();
    // With the first track gone, two.wav moves to index 0 and three.wav to index 1. Renumbering
    // turns "03" into "02" for the untouched track and passes over the typed name.
    m->tracks.erase(m->tracks.begin());
    Model::renumber_bases(m->tracks);
    EXPECT_EQ(m->tracks[0].export_base, "My Mix");
    EXPECT_EQ(m->tracks[1].export_base, "02 three master");
  }
  // Index 0 is the track that was index 1 above. Its default follows the place it has now, so it
  // comes back as "01 two master" and not as the "02" it began with.
  ASSERT_TRUE(set_track_field(f.app, 0, "export_base_default", ""));
  EXPECT_EQ(f.model()->tracks[0].export_base, "01 two master");
}

TEST(UseSuggestedTitles, OnlyTracksWithoutATitleTakeTheirSuggestion) {
  Model model = three_tracks();
  model.tracks[0].title = "Typed";
  model.tracks[2].path = "/music/03 - Night Drive (premaster).wav";
  // The path was changed after three_tracks had named the tracks, so the names are worked out
  // again.
  Model::renumber_bases(model.tracks);
  CommandFixture f(std::move(model));
  use_suggested_titles(f.app);
  ModelGuard m = f.model();
  EXPECT_EQ(m->tracks[0].title, "Typed");
  EXPECT_EQ(m->tracks[1].title, m->tracks[1].title_suggestion);
  EXPECT_EQ(m->tracks[2].title, m->tracks[2].title_suggestion);
  // Without this the comparison for track 1 would also hold for an empty title and an empty
  // suggestion.
  EXPECT_FALSE(m->tracks[1].title_suggestion.empty());
  // Two titles were filled in but one readout is sent: it goes out per command, not per track.
  EXPECT_EQ(f.readouts(), 1u);
}

TEST(ReleaseTexts, MetadataIsKeptAsSentAndTheCoverStays) {
  test::TempDir dir;
  const auto png = png_bytes(100);
  write_bytes(dir.path / "cover.png", png);
  CommandFixture f;
  const auto answer = set_cover(f.app, (dir.path / "cover.png").string());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "cover.png, 100 bytes, image/png");
  EXPECT_EQ(f.last()["cover_bytes"], 100);

  MetadataJson sent;
  sent.album = "  Night Drive ";
  sent.album_artist = "Ana";
  sent.year = " 2024";
  sent.genre = "";
  sent.label = "Label ";
  sent.catalogue = "CAT-1";
  // All three cover values differ from the cover set above. If set_metadata stored the whole
  // struct as sent, the checks on name, type and bytes below would fail.
  sent.cover_name = "other.jpg";
  sent.cover_mime = "image/jpeg";
  sent.cover = CoverBytes{1, 2, 3};
  set_metadata(f.app, sent);
  ModelGuard m = f.model();
  // Unlike a track's texts, the release's texts keep their outer spaces.
  EXPECT_EQ(m->metadata.album, "  Night Drive ");
  EXPECT_EQ(m->metadata.year, " 2024");
  EXPECT_EQ(m->metadata.label, "Label ");
  EXPECT_EQ(m->metadata.catalogue, "CAT-1");
  EXPECT_EQ(m->metadata.cover_name, "cover.png");
  EXPECT_EQ(m->metadata.cover_mime, "image/png");
  EXPECT_EQ(m->metadata.cover.bytes(), png);
  // One for set_cover and one for set_metadata.
  EXPECT_EQ(f.readouts(), 2u);
}

TEST(ReleaseTexts, ACoverThatCannotBeUsedKeepsTheOldOne) {
  test::TempDir dir;
  write_bytes(dir.path / "first.png", png_bytes(64));
  // One byte over the limit, the smallest file that must be refused. The sentence rounds to one
  // decimal, so it says 20.0 MB against a limit of 20 MB.
  write_bytes(dir.path / "cover.png", png_bytes(engine::cover_limit_bytes + 1));
  // Nobody writes to this pipe, so an ordinary blocking open for reading would wait for ever. The
  // kind of file has to be found out before it is read.
  ASSERT_EQ(::mkfifo((dir.path / "pipe.png").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* refusal;
  };
  for (const Case c : {Case{"cover.png", "cover.png is 20.0 MB; a cover can be at most 20 MB"},
                       Case{"pipe.png", "pipe.png is not a file"}}) {
    SCOPED_TRACE(c.name);
    CommandFixture f;
    ASSERT_TRUE(set_cover(f.app, (dir.path / "first.png").string()));
    const auto answer = set_cover(f.app, (dir.path / c.name).string());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.refusal);
    // The one readout belongs to first.png; the refused cover adds none.
    EXPECT_EQ(f.readouts(), 1u);
    EXPECT_EQ(f.model()->metadata.cover_name, "first.png");
    EXPECT_EQ(f.model()->metadata.cover.size(), 64u);
  }
}

TEST(ReleaseTexts, ClearCoverEmptiesItsThreeFields) {
  test::TempDir dir;
  write_bytes(dir.path / "cover.png", png_bytes(64));
  CommandFixture f;
  ASSERT_TRUE(set_cover(f.app, (dir.path / "cover.png").string()));
  clear_cover(f.app);
  ModelGuard m = f.model();
  EXPECT_EQ(m->metadata.cover_name, "");
  EXPECT_EQ(m->metadata.cover_mime, "");
  EXPECT_TRUE(m->metadata.cover.empty());
  EXPECT_EQ(f.readouts(), 2u);
  // The readout sent last must show the cover gone too, not just the model.
  EXPECT_EQ(f.last()["cover_bytes"], 0);
}

TEST(SetReleaseFolder, ATypedNameIsTrimmedCheckedAndBlankGivesItBack) {
  struct Case {
    const char* typed;
    std::optional<std::string> refusal;
    std::string folder;  // stored
    bool edited;
  };
  // Blank text is accepted here, unlike a blank export name: it empties the stored name and drops
  // the edited mark. The refused row expects "Before" and true, the values the model starts with.
  const std::vector<Case> cases{
      {"  Night Drive  ", std::nullopt, "Night Drive", true},
      {"", std::nullopt, "", false},
      {" \t ", std::nullopt, "", false},
      {"a:b", "`:` cannot be in a file name", "Before", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Model model = three_tracks();
    model.release_folder = "Before";
    model.folder_edited = true;
    CommandFixture f(std::move(model));
    const auto answer = set_release_folder(f.app, c.typed);
    // Brings the answer into the shape of refusal, with nullopt for accepted, so one comparison
    // covers both outcomes and shows the sentence when they differ.
    EXPECT_EQ(answer ? std::optional<std::string>() : answer.error(), c.refusal);
    ModelGuard m = f.model();
    EXPECT_EQ(m->release_folder, c.folder);
    EXPECT_EQ(m->folder_edited, c.edited);
    EXPECT_EQ(f.readouts(), c.refusal ? 0u : 1u);
    if (!c.refusal && !c.edited) {
      // With no name stored, the folder's name falls back to the one made from the release itself.
      EXPECT_EQ(m->release_folder_name(), release_base(*m));
    }
  }
}

TEST(ReleaseData, EditsWorkWhileMaking) {
  test::TempDir dir;
  write_bytes(dir.path / "cover.png", png_bytes(64));
  Model model = three_tracks();
  // making does not block these edits; exporting, in the next test, does.
  model.making = true;
  CommandFixture f(std::move(model));
  EXPECT_TRUE(set_track_field(f.app, 0, "title", "Song"));
  EXPECT_TRUE(use_suggested_titles(f.app));
  MetadataJson texts;
  texts.album = "Album";
  EXPECT_TRUE(set_metadata(f.app, texts));
  EXPECT_TRUE(set_cover(f.app, (dir.path / "cover.png").string()));
  EXPECT_TRUE(clear_cover(f.app));
  EXPECT_TRUE(set_release_folder(f.app, "Folder"));
  // Six accepted commands, one readout each.
  EXPECT_EQ(f.readouts(), 6u);
  // The cover set and cleared after the texts leaves the album alone.
  EXPECT_EQ(f.model()->metadata.album, "Album");
}

// The export reads the texts, the cover and the folder's name until its
// report is written: an edit accepted meanwhile would make the report
// contradict the files. Each is refused with the busy sentence and changes
// nothing.
TEST(ReleaseData, EditsAreRefusedWhileAnExportWrites) {
  test::TempDir dir;
  write_bytes(dir.path / "cover.png", png_bytes(64));
  const std::string busy = "the export is writing; nothing can be done until it has";
  // Gives the commands one signature, so a single loop can run them all against the same state.
  struct Edit {
    const char* what;
    std::function<core::Result<void>(const AppHandle&)> edit;
  };
  const Edit edits[] = {
      {"a title", [](const AppHandle& app) { return set_track_field(app, 0, "title", "Song"); }},
      {"an export name", [](const AppHandle& app) { return set_track_field(app, 1, "export_base", "Other"); }},
      {"the numbered names back", [](const AppHandle& app) { return set_track_field(app, 1, "export_base_default", ""); }},
      {"the suggested titles", [](const AppHandle& app) { return use_suggested_titles(app); }},
      {"the album's texts",
       [](const AppHandle& app) {
         MetadataJson texts;
         texts.album = "Other";
         return set_metadata(app, texts);
       }},
      {"a cover",
       [&dir](const AppHandle& app) -> core::Result<void> {
         // set_cover answers with a text on success where the others answer with nothing, so the
         // text is dropped and the error passed on.
         const auto set = set_cover(app, (dir.path / "cover.png").string());
         if (!set) return std::unexpected(set.error());
         return {};
       }},
      {"no cover", [](const AppHandle& app) { return clear_cover(app); }},
      {"the release folder's name", [](const AppHandle& app) { return set_release_folder(app, "Folder"); }},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    Model model = three_tracks();
    // The model starts with an album and a cover, so that the edits for the texts and for clearing
    // the cover would change something if they were let through.
    model.metadata.album = "Album";
    model.metadata.cover_name = "front.png";
    model.metadata.cover_mime = "image/png";
    model.metadata.cover = CoverBytes(png_bytes(64));
    model.exporting = true;
    CommandFixture f(std::move(model));
    // Taken before the edit and compared whole afterwards, so a change to any value the readout
    // carries is caught without naming the fields for each edit.
    const std::string before = sent_readout(*f.app.state);
    const auto answer = e.edit(f.app);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), busy);
    EXPECT_EQ(sent_readout(*f.app.state), before);
    EXPECT_EQ(f.readouts(), 0u);
  }
}

}  // namespace
}  // namespace tarvik::app
