// Names of every file written for a track.
#include "tarvik/app/engine/names.hpp"

#include <gtest/gtest.h>

namespace tarvik::app::engine {
namespace {

// A row is a sample rate and a flag for 24 bits instead of 16. The rate is written in kHz with one
// decimal, which is left out when it is zero: 88200 gives 88.2 and 48000 gives 48. So 44060 rounds
// to 44.1 and shares its label with 44100.
TEST(Rows, LabelsAndWords) {
  EXPECT_EQ((Row{44100, false}).label(), "16-44.1");
  EXPECT_EQ((Row{44100, true}).label(), "24-44.1");
  EXPECT_EQ((Row{48000, true}).label(), "24-48");
  EXPECT_EQ((Row{88200, true}).label(), "24-88.2");
  EXPECT_EQ(row_words(Row{88200, true}), "24-bit / 88.2 kHz");
  EXPECT_EQ((Row{96000, false}).label(), "16-96");
  EXPECT_EQ(row_words(Row{44100, true}), "24-bit / 44.1 kHz");
  EXPECT_EQ(row_words(Row{48000, false}), "16-bit / 48 kHz");
  EXPECT_EQ((Row{44060, true}).label(), (Row{44100, true}).label());  // names are not made unique here
  EXPECT_EQ(file_name("Song master", Row{44100, true}, io::write::Container::Flac), "Song master 24-44.1.flac");
  EXPECT_EQ(file_name("a", Row{48000, true}, io::write::Container::Aiff), "a 24-48.aiff");
  EXPECT_EQ(file_name("a", Row{44100, false}, io::write::Container::Wav), "a 16-44.1.wav");
}

TEST(Names, ExportStem) {
  // The mark is removed only as a whole word, with its brackets and a following "copy", so
  // "unmasteredSong" stays. A stem with nothing left but separators becomes "master".
  const std::pair<const char*, const char*> rows[] = {
      {"Song (Unmastered)", "Song"},
      {"Song - premaster copy", "Song"},
      {"Premastered", "Premastered"},
      {"unmastered", "master"},
      {"Song [unmastered]", "Song"},
      {"Song (un-mastered copy) take 2", "Song take 2"},
      {"unmasteredSong", "unmasteredSong"},
      {"- _ -", "master"},
      {"Björk — UNMASTERED", "Björk —"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(export_stem(in), out) << in;
}

// Adds " master" unless the stem already ends in that word in either case, after a space or an
// underscore. "mastered" is a different word and gets the addition.
TEST(Names, DefaultBase) {
  EXPECT_EQ(default_export_base("Song"), "Song master");
  EXPECT_EQ(default_export_base("Song_Master"), "Song_Master");
  EXPECT_EQ(default_export_base("Song mastered"), "Song mastered master");
  EXPECT_EQ(default_export_base("unmastered"), "master");
  // A stem beginning with a dot (an input "..wav" has the stem ".") gave a
  // base whose every file was hidden.
  const std::pair<std::string, std::string> dotted[] = {
      {".", "master"},           {"..", "master"},      {".hidden", "hidden master"},
      {". song", "song master"}, {"a.b", "a.b master"},
  };
  for (const auto& [stem, base] : dotted) EXPECT_EQ(default_export_base(stem), base) << stem;
}

// Turns any text into a usable base. A reserved name gets its underscore before the first dot,
// forbidden characters become hyphens, and invisible ones are dropped.
TEST(Names, RepairBase) {
  EXPECT_EQ(repair_base("AUX"), "AUX_");
  EXPECT_EQ(repair_base("con.mix"), "con_.mix");
  EXPECT_EQ(repair_base("a:b/c"), "a-b-c");
  EXPECT_EQ(repair_base("  x\u200By\x01 . "), "xy");
  EXPECT_EQ(repair_base(""), "master");
  EXPECT_EQ(repair_base("..."), "master");
  std::string long_text;
  // The text is 300 bytes long. Of the 242 allowed, 80 pairs take 240 and the next two-byte letter
  // fills the rest.
  for (int i = 0; i < 100; ++i) long_text += "é.";  // 3 bytes per pair
  const auto repaired = repair_base(long_text);
  EXPECT_LE(repaired.size(), 242u);
  EXPECT_EQ(repaired.size(), 242u);  // 80 pairs and one whole "é"
  EXPECT_EQ(repaired.back(), static_cast<char>(0xA9));  // a whole "é" ends it
}

// Reports one complaint and changes nothing. In "a\x01|b" the bar is named although the control
// character comes first. The limit of 242 leaves 13 bytes for an ending such as " 24-44.1.flac",
// which makes 255.
TEST(Names, CheckExportBase) {
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"Song master", std::nullopt},
      {"", "the name is empty"},
      {" Song", "the name begins or ends with a space"},
      {"Song\u3000", "the name begins or ends with a space"},
      {"a:b", "`:` cannot be in a file name"},
      {"a\x01|b", "`|` cannot be in a file name"},
      {"a\tb", "a control character (U+0009) cannot be in a file name"},
      {"Song.", "a name cannot end with a dot"},
      {"a\u200Fb",
       "an invisible character (U+200F) cannot be in a file name: the name you read would not be the name on disk"},
      {"CON.final", "`CON` is a name Windows reserves"},
      {std::string(243, 'a'), "too long: the longest file this writes would be 256 bytes, the limit is 255"},
      {std::string(242, 'a'), std::nullopt},
  };
  for (const auto& [name, sentence] : rows) EXPECT_EQ(check_export_base(name), sentence) << name;
}

// A number counts only with a separator and some text after it, and four digits are taken for part
// of the title.
TEST(Names, TrackNumbers) {
  EXPECT_EQ(after_track_number("01 - Intro"), "Intro");
  EXPECT_EQ(after_track_number("7_Outro"), "Outro");
  EXPECT_EQ(after_track_number("3\u2013Song"), "Song");
  EXPECT_EQ(after_track_number("2024 Mix"), std::nullopt);
  EXPECT_EQ(after_track_number("01"), std::nullopt);
  EXPECT_EQ(after_track_number("01 - "), std::nullopt);
  EXPECT_EQ(after_track_number("1Song"), std::nullopt);
  using V = std::vector<std::string>;
  // Numbers are dropped only when there are several stems and all of them have one; otherwise the
  // stems stay as they are.
  EXPECT_EQ(release_stems(V{"01 Intro", "02 Song"}), (V{"Intro", "Song"}));
  EXPECT_EQ(release_stems(V{"01 Intro", "Song"}), (V{"01 Intro", "Song"}));
  EXPECT_EQ(release_stems(V{"01 Intro"}), (V{"01 Intro"}));
  EXPECT_EQ(release_file_base("My Album (unmastered)"), "My Album");
}

}  // namespace
}  // namespace tarvik::app::engine
