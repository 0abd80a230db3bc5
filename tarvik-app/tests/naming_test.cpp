/*
 * Checks the texts and targets that the model derives from its tracks, metadata and reference:
 * export bases, the release name and folder, tags, the report's details and the loudness target.
 * Most tests fill a Model by hand, call one method and compare the whole result. Export bases are
 * the exception in that they are stored in the tracks, so renumber_bases has to run again after
 * the list changes, while the other names and targets are worked out from the current fields at
 * each call. No file is opened; the paths are only text.
 */
#include <gtest/gtest.h>

#include "tarvik/app/model/model.hpp"
#include "tarvik/app/release/report.hpp"
#include "tarvik/core/analysis/measure.hpp"

namespace tarvik::app {
using model::ChosenReference;
using model::MetadataJson;
using model::Model;
using model::TrackEntry;
using model::release_base;
namespace {

// Adds the tracks in the given order and then names them, since a new track has an empty export
// base until renumber_bases has seen the whole list.
Model model_of_paths(std::initializer_list<const char*> paths) {
  Model m;
  for (const char* p : paths) m.tracks.emplace_back(p);
  Model::renumber_bases(m.tracks);
  return m;
}

// The bases in list order, so that a test can compare the numbering of all tracks at once.
std::vector<std::string> bases(const Model& m) {
  std::vector<std::string> out;
  for (const TrackEntry& t : m.tracks) out.push_back(t.export_base);
  return out;
}

// Both files carry a number, so it is dropped from the default name and the title. The number in
// the final base comes from the place in the list: "01 Intro" becomes "Intro master" and then, as
// the first of two, "01 Intro master".
TEST(Naming, DefaultNamesDropSharedTrackNumbers) {
  const Model m = model_of_paths({"/album/01 Intro.wav", "/album/02 Song.wav"});
  EXPECT_EQ(m.tracks[0].export_base_default, "Intro master");
  EXPECT_EQ(m.tracks[1].export_base_default, "Song master");
  EXPECT_EQ(m.tracks[0].title_suggestion, "Intro");
  EXPECT_EQ(m.tracks[1].title_suggestion, "Song");
  EXPECT_EQ(bases(m), (std::vector<std::string>{"01 Intro master", "02 Song master"}));
}

TEST(Naming, RenumberingTable) {
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> bases;
  };
  // The place in the list is put before the default name once there is more than one track. In the
  // third row only one file has its own number, so that number is kept as part of the name and
  // "01" appears twice. In the second row "song_master" already ends in the word and gets only its
  // number.
  const std::vector<Case> cases{
      {{"/a/01 Intro.wav"}, {"01 Intro master"}},  // one track: no number, and its own number stays
      {{"/a/Song.wav", "/a/song_master.wav"}, {"01 Song master", "02 song_master"}},
      {{"/a/01 Intro.wav", "/a/B.wav"}, {"01 01 Intro master", "02 B master"}},  // not all numbered
      {{"/a/.wav", "/a/"}, {"01 wav master", "02 master"}},  // no leading dot; a stem-less path is "master"
      {{"/a/\xFF.wav", "/a/b.wav"}, {"01 master", "02 b master"}},  // a stem that is not UTF-8 too
      {{}, {}},
  };
  for (const Case& c : cases) {
    Model m;
    for (const auto& p : c.paths) m.tracks.emplace_back(p);
    Model::renumber_bases(m.tracks);
    EXPECT_EQ(bases(m), c.bases) << c.paths.size();
  }
}

// Numbers take two digits up to 99 tracks and three from 100, the same width for the whole list so
// that the files sort in order. Removing the hundredth track narrows them all again, from "001"
// back to "01".
TEST(Naming, HundredTracksTakeThreeDigits) {
  Model m;
  for (int i = 0; i < 100; ++i) m.tracks.emplace_back("/a/t" + std::to_string(i) + ".wav");
  Model::renumber_bases(m.tracks);
  EXPECT_EQ(m.tracks[0].export_base, "001 t0 master");
  EXPECT_EQ(m.tracks[98].export_base, "099 t98 master");
  EXPECT_EQ(m.tracks[99].export_base, "100 t99 master");
  m.tracks.pop_back();
  Model::renumber_bases(m.tracks);
  EXPECT_EQ(m.tracks[0].export_base, "01 t0 master");
  EXPECT_EQ(m.tracks[98].export_base, "99 t98 master");
}

// The edited flag, not the text, protects a base. After the swap the order is C, B, A; the edited
// B keeps its text without a number but still takes up place 2, so A becomes 03.
TEST(Naming, EditedBasesSurviveRenumbering) {
  Model m = model_of_paths({"/a/A.wav", "/a/B.wav", "/a/C.wav"});
  m.tracks[1].export_base = "my own";
  m.tracks[1].export_base_edited = true;
  std::swap(m.tracks[0], m.tracks[2]);
  Model::renumber_bases(m.tracks);
  EXPECT_EQ(bases(m), (std::vector<std::string>{"01 C master", "my own", "03 A master"}));
  // The first erase leaves "my own" and A, the second removes A. A single track would otherwise
  // get its default name without a number.
  m.tracks.erase(m.tracks.begin());
  m.tracks.erase(m.tracks.begin() + 1);
  Model::renumber_bases(m.tracks);
  EXPECT_EQ(bases(m), (std::vector<std::string>{"my own"})) << "one edited track keeps its base too";
}

TEST(Naming, CollidingBasesUnderFullLowerCasing) {
  struct Case {
    std::vector<std::string> bases;
    std::vector<std::string> colliding;
  };
  // The result is in byte order, not list order: in the last colliding row the plain "i" (0x69)
  // comes before "İ", whose first byte is 0xC4. An empty result means that no two bases would
  // meet.
  const std::vector<Case> cases{
      {{"Song master", "song master", "Other"}, {"Song master", "song master"}},  // byte order: upper first
      {{"a", "A", "a"}, {"A", "a"}},                                              // each spelling once
      {{"ΣΑΣ", "σας"}, {"ΣΑΣ", "σας"}},      // final sigma: "ΣΑΣ" lowers to "σας"
      {{"ΣΑΣ", "σασ"}, {}},                  // case folding would say equal; lower-casing does not
      {{"STRASSE", "straße"}, {}},           // folding maps ß to ss; lower-casing keeps ß
      {{"ÉTÉ", "été"}, {"ÉTÉ", "été"}},
      // "İ" lowers fully to "i" and a combining dot above; the one-letter
      // mapping ("i") would make the first pair collide instead.
      {{"İZMİR", "izmir"}, {}},
      {{"İZMİR", "i\u0307zmi\u0307r"}, {"i\u0307zmi\u0307r", "İZMİR"}},
      {{"Unique"}, {}},
  };
  for (const Case& c : cases) {
    Model m;
    // The base is written straight into the new track and renumber_bases is not called, because
    // its numbers would make every base different and hide the collisions.
    for (const auto& b : c.bases) m.tracks.emplace_back("/x.wav").export_base = b;
    EXPECT_EQ(Model::colliding_bases(m.tracks), c.colliding) << c.bases[0];
  }
}

// The album title comes first, then the name of the one folder that holds every track, then the
// fixed word "release". A doubled slash does not make a second folder. The fixed word also stands
// in when the folder has no name or cannot be read as UTF-8.
TEST(Naming, ReleaseBase) {
  struct Case {
    const char* what;
    std::string album;
    std::vector<std::string> paths;
    std::string base;
  };
  const std::vector<Case> cases{
      {"the album title, trimmed", "  Night Drive  ", {"/a/x.wav", "/b/y.wav"}, "Night Drive"},
      {"blank title, one folder", " \t", {"/music/Mixes/a.wav", "/music/Mixes/b.wav"}, "Mixes"},
      {"same folder written two ways", "", {"/music/Mixes/a.wav", "/music//Mixes/b.wav"}, "Mixes"},
      {"two folders", "", {"/music/Mixes/a.wav", "/music/Other/b.wav"}, "release"},
      {"a file at the root", "", {"/a.wav"}, "release"},
      {"a bare file name", "", {"a.wav"}, "release"},
      {"no tracks", "", {}, "release"},
      {"a folder that is not UTF-8", "", {"/m/\xFF/a.wav"}, "release"},
  };
  for (const Case& c : cases) {
    Model m;
    m.metadata.album = c.album;
    for (const auto& p : c.paths) m.tracks.emplace_back(p);
    EXPECT_EQ(release_base(m), c.base) << c.what;
  }
}

// The folder name is empty for a single track, even when one was typed in. With several tracks the
// typed name counts only while folder_edited is set and the text is not blank.
TEST(Naming, ReleaseFolderName) {
  Model one = model_of_paths({"/m/Mixes/a.wav"});
  one.folder_edited = true;
  one.release_folder = "Mine";
  EXPECT_EQ(one.release_folder_name(), "") << "one track writes into the chosen folder";
  Model two = model_of_paths({"/m/Mixes/a.wav", "/m/Mixes/b.wav"});
  EXPECT_EQ(two.release_folder_name(), "Mixes");
  two.release_folder = "   ";
  two.folder_edited = true;
  EXPECT_EQ(two.release_folder_name(), "Mixes") << "a blank edited name falls back to the release base";
  two.release_folder = "  Final Cut ";
  EXPECT_EQ(two.release_folder_name(), "Final Cut");
  // The typed text is still there, but without the flag it has no effect.
  two.folder_edited = false;
  EXPECT_EQ(two.release_folder_name(), "Mixes");
}

// Texts of the release are trimmed and texts of the track are passed on as entered. Either kind
// counts as absent when it holds only blanks, which is why the second track has no title. A
// track's own artist goes before the album artist.
TEST(Naming, TagsFor) {
  Model m = model_of_paths({"/m/a.wav", "/m/b.wav"});
  m.metadata.album = "  Album ";
  m.metadata.album_artist = " Band ";
  m.metadata.year = "2024";
  m.metadata.genre = " ";
  m.tracks[0].title = " First ";
  m.tracks[0].isrc = "GBXYZ2400001";
  m.tracks[1].title = "   ";
  m.tracks[1].artist = " Guest ";
  const io::tags::Tags first = m.tags_for(0), second = m.tags_for(1);
  EXPECT_EQ(first.title, " First ") << "the track's texts as entered";
  EXPECT_EQ(first.artist, "Band") << "the album artist, trimmed, stands in";
  EXPECT_EQ(first.album, "Album");
  EXPECT_EQ(first.album_artist, "Band");
  EXPECT_EQ(first.year, "2024");
  EXPECT_EQ(first.genre, std::nullopt);
  EXPECT_EQ(first.label, std::nullopt);
  EXPECT_EQ(first.isrc, "GBXYZ2400001");
  // The index given to tags_for starts at 0, the position written in the tag at 1, with the number
  // of tracks beside it.
  EXPECT_EQ(first.track, (io::tags::TrackPosition{1, 2}));
  EXPECT_FALSE(first.cover);
  EXPECT_EQ(second.title, std::nullopt);
  EXPECT_EQ(second.artist, " Guest ");
  EXPECT_EQ(second.track, (io::tags::TrackPosition{2, 2}));

  Model single = model_of_paths({"/m/a.wav"});
  const io::tags::Tags only = single.tags_for(0);
  EXPECT_FALSE(only.album || only.artist || only.cover || only.track) << "blank release, one track: none of them";
  // A cover needs both its bytes and its type. The tests before and after the type is set show
  // that the bytes alone are left out of the tags.
  single.metadata.cover = {0xFF, 0xD8, 0xFF};
  EXPECT_FALSE(single.tags_for(0).cover) << "bytes without a type are no cover";
  single.metadata.cover_mime = "image/jpeg";
  ASSERT_TRUE(single.tags_for(0).cover);
  EXPECT_EQ(single.tags_for(0).cover->data, (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF}));
}

TEST(Naming, ReleaseInfo) {
  Model m;
  // The values follow the order of the fields. The last one, the cover's bytes, is empty, so the
  // file name and type before it do not make a cover.
  m.metadata = MetadataJson{" Album ", "Band", "2024", "Ambient", " Label ", "CAT-1", "front.png", "image/png", {}};
  EXPECT_EQ(m.release_info(std::nullopt).label, " Label ") << "texts untrimmed: the report trims them";
  EXPECT_FALSE(m.release_info(std::nullopt).cover);
  // A PNG signature and an IHDR of 3000 × 2000.
  m.metadata.cover = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                      0,    0,   0x0B, 0xB8, 0, 0, 0x07, 0xD0, 8, 2, 0, 0, 0};
  // The size is read from the header bytes: 0x0B 0xB8 is 3000 and 0x07 0xD0 is 2000. The name
  // passed in goes before the one in the metadata, which is used when none is passed.
  const release::ReleaseInfo named = m.release_info("Album.png");
  ASSERT_TRUE(named.cover);
  EXPECT_EQ(named.cover->name, "Album.png");
  EXPECT_EQ(named.cover->kind, "PNG");
  EXPECT_EQ(named.cover->width, 3000u);
  EXPECT_EQ(named.cover->height, 2000u);
  EXPECT_EQ(m.release_info(std::nullopt).cover->name, "front.png");
  // These bytes match no known picture format. The kind falls back to "image" although the
  // metadata still says image/png, so it is taken from the bytes and not from the stated type; the
  // width and height are then 0.
  m.metadata.cover = {1, 2, 3};
  const release::ReleaseInfo unknown = m.release_info(std::nullopt);
  EXPECT_EQ(unknown.cover->kind, "image");
  EXPECT_EQ(unknown.cover->width + unknown.cover->height, 0u);
}

core::analysis::Measurements a_reference() {
  core::analysis::Measurements m;
  m.lufs_i = -9.0;
  m.true_peak_dbtp = 1.2;
  m.band_share_db = std::array<double, 3>{-1.5, -8.5, -12.0};
  core::analysis::Spectrum30 s;
  for (std::size_t i = 0; i < 30; ++i) s.shares_db[i] = -14.0 - 0.1 * static_cast<double>(i);
  s.selected_s = 33.0;
  s.active_s = 60.0;
  m.spectrum = s;
  return m;
}

// A reference is either chosen, with only a path, or read, with its measurements too. Modes that
// use it can compose a target only from a read one and answer with an error otherwise; the profile
// mode ignores it in both forms. The expected value is a whole result, so the wording of each
// error is checked as well.
TEST(Naming, TargetBase) {
  using engine::Profile;
  using engine::TargetMode;
  const ChosenReference chosen{ChosenReference::Chosen{"/ref/r.wav"}};
  const ChosenReference read{ChosenReference::Read{"/ref/r.wav", a_reference()}};
  // A separate copy with the same values, because compose_target takes a pointer and the expected
  // targets need something to point at.
  const core::analysis::Measurements reference = a_reference();
  struct Case {
    const char* what;
    TargetMode::Value mode;
    std::optional<Profile> profile;
    std::optional<ChosenReference> ref;
    core::Result<core::chain::Target> expected;
  };
  const Profile club{Profile::club};
  const std::vector<Case> cases{
      {"no profile", TargetMode::profile, std::nullopt, std::nullopt, core::fail("choose a profile for this target")},
      {"a profile", TargetMode::profile, club, std::nullopt, club.preset()},
      {"a profile and an unread reference: the reference is not needed", TargetMode::profile, club, chosen,
       club.preset()},
      {"reference mode, reference only chosen", TargetMode::reference, std::nullopt, chosen,
       core::fail("the reference is read when the masters are made")},
      {"reference mode, reference read, no profile", TargetMode::reference, std::nullopt, read,
       engine::compose_target(TargetMode{TargetMode::reference}, std::nullopt, &reference)},
      {"reference mode without a reference", TargetMode::reference, std::nullopt, std::nullopt,
       core::fail("choose a reference track for this target")},
      {"profile+reference, chosen only", TargetMode::profile_reference, club, chosen,
       core::fail("the reference is read when the masters are made")},
      {"profile+reference without a profile", TargetMode::profile_reference, std::nullopt, read,
       core::fail("choose a profile for this target")},
      {"profile+reference, read", TargetMode::profile_reference, club, read,
       engine::compose_target(TargetMode{TargetMode::profile_reference}, club, &reference)},
  };
  for (const Case& c : cases) {
    Model m;
    m.target_mode = TargetMode{c.mode};
    m.profile = c.profile;
    m.reference = c.ref;
    EXPECT_EQ(m.target_base(), c.expected) << c.what;
  }
}

// A track's target needs two things: its own base target and the release level shared by all
// tracks. With either missing there is none, so the test adds them one at a time.
TEST(Naming, TrackTarget) {
  Model m = model_of_paths({"/m/a.wav", "/m/b.wav"});
  EXPECT_EQ(m.track_target(0), std::nullopt) << "before any scan";
  m.tracks[0].base_target = engine::Profile{engine::Profile::streaming}.preset();
  EXPECT_EQ(m.track_target(0), std::nullopt) << "no release level yet";
  m.release_level = -13.2;
  m.tracks[0].controls.loudness_db = 0.5;
  m.tracks[0].controls.low_db = 1.0;
  const auto target = m.track_target(0);
  ASSERT_TRUE(target);
  core::chain::Target expected = engine::controls_target(*m.tracks[0].base_target, m.tracks[0].controls);
  // The loudness control is an offset from the release level and replaces the loudness of the
  // profile: -13.2 + 0.5 gives -12.7. The other controls, such as low_db, act through
  // controls_target.
  expected.lufs_i = -13.2 + 0.5;
  EXPECT_EQ(*target, expected);
  EXPECT_EQ(m.track_target(1), std::nullopt) << "a track without an analysed target";
}

// The name is the last part of the path, whether the reference is only chosen or already read. A
// byte that is not UTF-8 is replaced by U+FFFD, written below as EF BF BD, so the name can still
// be shown. The root path has no last part and gives no name.
TEST(Naming, ReferenceName) {
  Model m;
  EXPECT_EQ(m.reference_name(), std::nullopt);
  m.reference = ChosenReference{ChosenReference::Chosen{"/refs/Big Song.flac"}};
  EXPECT_EQ(m.reference_name(), "Big Song.flac");
  m.reference = ChosenReference{ChosenReference::Read{"/refs/b\xFF.wav", {}}};
  EXPECT_EQ(m.reference_name(), "b\xEF\xBF\xBD.wav");
  m.reference = ChosenReference{ChosenReference::Chosen{"/"}};
  EXPECT_EQ(m.reference_name(), std::nullopt);
}

}  // namespace
}  // namespace tarvik::app
