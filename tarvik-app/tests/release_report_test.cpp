// The release report as exact text, and the loudness sentence at the end of
// an export.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tarvik/app/release/report.hpp"
#include "tarvik/app/release/landing_words.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::release {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Leaves the texts, measurements and file lists at their defaults, so a test sets just the fields
// it looks at and the others show as dashes or not at all.
TrackOutcome bare(std::uint64_t number, double seconds = 180.0) {
  TrackOutcome t;
  t.number = number;
  t.seconds = seconds;
  return t;
}

// Three tracks that differ where the layout could slip: blanks around a title, accented letters of
// two bytes each, and a track with wide characters, no measurements and no files.
std::vector<TrackOutcome> album() {
  TrackOutcome a = bare(1, 59.5);
  a.title = "  Morning Light ";
  a.artist = "Ada";
  a.isrc = "GBXYZ2400001";
  a.lufs = -14.02;
  a.true_peak_dbtp = -1.004;
  a.lra = 6.26;
  // Set so that the exact comparison in Golden would fail if this field ever reached the report.
  a.name = "never printed";
  a.delivered = {"Morning Light 24-bit.wav", "Morning Light.mp3"};

  TrackOutcome b = bare(2, 3599.4);
  b.title = "Här är vi";
  b.artist = "Åse Nygård";
  b.lufs = -14.81;
  b.true_peak_dbtp = -0.95;
  b.lra = 4.0;
  b.delivered = {"Här är vi 24-bit.wav"};
  b.skipped = {"Här är vi.flac: FLAC holds at most 24 bits"};

  // East-Asian wide characters still count one each.
  TrackOutcome c = bare(3, 3600.0);
  c.title = "夜の歌";
  // An artist made of blanks alone must print as a dash, the same as an empty one.
  c.artist = "  ";
  c.isrc = "JPABC2400003";
  return {a, b, c};
}

// The album artist and year carry outer blanks that must be trimmed. The catalogue is empty and
// the genre is all blanks, and both must end as a dash.
ReleaseInfo northern_lines() {
  ReleaseInfo r;
  r.album_artist = " The Fjords ";
  r.album = "Northern Lines";
  r.year = " 2024 ";
  r.label = "Skerry Records";
  r.catalogue = "";
  r.genre = "  ";
  r.cover = CoverInfo{"Northern Lines.jpg", "JPEG", 3000, 3000};
  return r;
}

TEST(ReleaseReport, Golden) {
  const std::vector<TrackOutcome> outcomes = album();
  const std::optional<std::string> text = release_report(northern_lines(), outcomes);
  ASSERT_TRUE(text);
  // The spread is -14.02 minus -14.81, which is 0.79 dB; the unmeasured third track takes no part.
  // Lengths are rounded to whole seconds before they are split: 59.5 s becomes 60 s and shows as
  // 1:00, while 3599.4 s becomes 3599 s and shows as 59:59.
  const std::string expected =
      "The Fjords — Northern Lines (2024)\n"
      "label      Skerry Records\n"
      "catalogue  —\n"
      "genre      —\n"
      "cover      Northern Lines.jpg, JPEG, 3000 × 3000 px\n"
      "\n"
      "#  title          artist      ISRC          length    LUFS   dBTP   LU\n"
      "1  Morning Light  Ada         GBXYZ2400001    1:00  -14.02  -1.00  6.3\n"
      "2  Här är vi      Åse Nygård  —              59:59  -14.81  -0.95  4.0\n"
      // Three characters, then 10 blanks of padding and 2 of separation; an
      // editor that draws wide characters two columns wide shows it shifted.
      "3  夜の歌" "            —           JPABC2400003   60:00       —      —    —\n"
      "\n"
      "loudest to quietest: 0.79 dB\n"
      "\n"
      "1 Morning Light\n"
      "   Morning Light 24-bit.wav\n"
      "   Morning Light.mp3\n"
      "\n"
      "2 Här är vi\n"
      "   Här är vi 24-bit.wav\n"
      "   not delivered: Här är vi.flac: FLAC holds at most 24 bits\n"
      "\n"
      "3 夜の歌\n";
  EXPECT_EQ(*text, expected);
  EXPECT_EQ(text->find('\r'), std::string::npos);
}

// Independently of the golden text: in characters, every table line has its
// columns at the same places (the header's words mark them).
TEST(ReleaseReport, TableColumnsAlignInCharacters) {
  const std::vector<TrackOutcome> outcomes = album();
  const std::string text = *release_report(northern_lines(), outcomes);
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> table;
  while (std::getline(in, line)) {
    // Takes the header and the three lines after it, then stops at four, so the later lines that
    // also start with a track number stay out.
    if (line.starts_with("#  ") || (!table.empty() && table.size() < 4)) table.push_back(line);
  }
  ASSERT_EQ(table.size(), 4u);
  // Character index where each left-aligned column starts in the header.
  auto char_index = [](const std::string& s, std::size_t byte) { return core::text::char_count(s.substr(0, byte)); };
  const std::size_t artist_at = char_index(table[0], table[0].find("artist"));
  const std::size_t isrc_at = char_index(table[0], table[0].find("ISRC"));
  // The last column is right-aligned, so a row whose columns line up has exactly as many
  // characters as the header.
  const std::size_t header_chars = core::text::char_count(table[0]);
  for (std::size_t r = 1; r < table.size(); ++r) {
    SCOPED_TRACE(table[r]);
    const std::string& row = table[r];
    // The character before each column start is a blank and the one at it is not.
    std::u32string chars;
    // Steps through the UTF-8 text one character at a time: a byte of the form 10xxxxxx continues
    // the character before it, so the inner loop extends n over such bytes. For 夜, which takes
    // three bytes, n ends at 3 and one entry is added.
    for (std::size_t i = 0; i < row.size();) {
      std::size_t n = 1;
      while (i + n < row.size() && (static_cast<unsigned char>(row[i + n]) & 0xC0) == 0x80) ++n;
      // Only blank or not blank matters below, so a character of several bytes stays a plain x,
      // and a single byte is stored as itself so that spaces can be recognised.
      chars.push_back(U'x');
      if (n == 1) chars.back() = static_cast<char32_t>(row[i]);
      i += n;
    }
    EXPECT_EQ(chars[artist_at - 1], U' ');
    EXPECT_NE(chars[artist_at], U' ');
    EXPECT_EQ(chars[isrc_at - 1], U' ');
    EXPECT_NE(chars[isrc_at], U' ');
    // Right-aligned number columns end together.
    EXPECT_EQ(chars.size(), header_chars);
  }
}

TEST(ReleaseReport, FewerThanTwoOutcomesGiveNoReport) {
  EXPECT_EQ(release_report(northern_lines(), {}), std::nullopt);
  const std::vector<TrackOutcome> one{bare(1)};
  EXPECT_EQ(release_report(northern_lines(), one), std::nullopt);
  // Two outcomes are enough even though neither has a title or a measurement; the number of tracks
  // decides, not their content.
  const std::vector<TrackOutcome> two{bare(1), bare(2)};
  EXPECT_TRUE(release_report(northern_lines(), two));
}

TEST(ReleaseReport, EmptyTextsNoCoverNothingMeasured) {
  const std::vector<TrackOutcome> outcomes{bare(1, 61.0), bare(2, 0.4)};
  // With only dashes to show, the columns are as wide as the header words. Each track still gets
  // its own section, which is just a heading because no files were delivered or skipped.
  const std::string expected =
      "— — —\n"
      "label      —\n"
      "catalogue  —\n"
      "genre      —\n"
      "cover      —\n"
      "\n"
      "#  title  artist  ISRC  length  LUFS  dBTP  LU\n"
      "1  —      —       —       1:01     —     —   —\n"
      "2  —      —       —       0:00     —     —   —\n"
      "\n"
      "loudest to quietest: —\n"
      "\n"
      "1 —\n"
      "\n"
      "2 —\n";
  EXPECT_EQ(release_report(ReleaseInfo{}, outcomes), expected);
}

TEST(ReleaseReport, HeadingForms) {
  struct Row {
    const char *artist, *album, *year, *heading;
  };
  // In the first row the outer dashes stand for the missing artist and album, and the middle one
  // is the separator. A missing year drops the parentheses instead of leaving a dash. The last
  // literal is split because the letter A directly after \xA0 would be read as one more hex digit.
  const Row rows[] = {
      {"", "", "", "— — —"},
      {"A", "B", "2024", "A — B (2024)"},
      {"A", "", "\t2024\n", "A — — (2024)"},
      {"A", "B", " ", "A — B"},
      {"\xC2\xA0" "A\xE3\x80\x80", "B", "", "A — B"},  // no-break and ideographic spaces trim too
  };
  // Two tracks are the least that give a report; with one, the dereference below would have no
  // value to read.
  const std::vector<TrackOutcome> two{bare(1), bare(2)};
  for (const Row& r : rows) {
    ReleaseInfo info;
    info.album_artist = r.artist;
    info.album = r.album;
    info.year = r.year;
    const std::string text = *release_report(info, two);
    EXPECT_EQ(text.substr(0, text.find('\n')), r.heading);
  }
}

TEST(ReleaseReport, CoverLine) {
  ReleaseInfo info;
  // A cover that is present is printed as given, even with a size of zero; the dash is for a cover
  // that is absent. The line breaks in the search make it match the whole line.
  info.cover = CoverInfo{"cover.bin", "image", 0, 0};
  const std::vector<TrackOutcome> two{bare(1), bare(2)};
  const std::string text = *release_report(info, two);
  EXPECT_NE(text.find("\ncover      cover.bin, image, 0 × 0 px\n"), std::string::npos);
}

// Lengths round to the nearest second, halves away from zero.
TEST(ReleaseReport, Lengths) {
  struct Row {
    double seconds;
    const char* shown;
  };
  // Minutes run on past 59 with no hours field: 7322.5 s rounds to 7323 s, which is 122 × 60 + 3,
  // so 122:03. Negative and NaN lengths show as 0:00.
  const Row rows[] = {
      {59.5, "1:00"},  {59.49, "0:59"}, {3599.4, "59:59"}, {3600.0, "60:00"}, {0.5, "0:01"},
      {0.0, "0:00"},   {-3.0, "0:00"},  {nan, "0:00"},     {7322.5, "122:03"},
  };
  for (const Row& r : rows) {
    const std::vector<TrackOutcome> two{bare(1, r.seconds), bare(2, r.seconds)};
    const std::string text = *release_report(ReleaseInfo{}, two);
    // The table puts two blanks after the track number and the section heading puts one, so this
    // search finds the table row.
    const std::size_t row1 = text.find("\n1  ");
    const std::string line = text.substr(row1 + 1, text.find('\n', row1 + 1) - row1 - 1);
    // The blank in front keeps a shown 1:00 from matching the end of a longer time such as 11:00.
    EXPECT_NE(line.find(std::string(" ") + r.shown + "  "), std::string::npos) << r.seconds << ": " << line;
  }
}

TEST(ReleaseReport, SpreadLine) {
  struct Row {
    std::optional<double> a, b;
    const char* line;
  };
  // A missing value and an unusable one are treated differently. A missing value is skipped, and
  // the one left gives a spread of zero; an infinite or NaN value turns the whole line into a
  // dash.
  const Row rows[] = {
      {-14.0, -15.2, "loudest to quietest: 1.20 dB"},
      {-14.0, std::nullopt, "loudest to quietest: 0.00 dB"},  // the unmeasured track is left out
      {std::nullopt, std::nullopt, "loudest to quietest: —"},
      {-14.0, inf, "loudest to quietest: —"},
      {nan, -14.0, "loudest to quietest: —"},
  };
  for (const Row& r : rows) {
    std::vector<TrackOutcome> two{bare(1), bare(2)};
    two[0].lufs = r.a;
    two[1].lufs = r.b;
    const std::string text = *release_report(ReleaseInfo{}, two);
    EXPECT_NE(text.find(std::string("\n\n") + r.line + "\n\n"), std::string::npos) << r.line;
  }
}

TEST(ReleaseReport, NegativeNumbersUseHyphenMinus) {
  std::vector<TrackOutcome> two{bare(1), bare(2)};
  // Rounding must keep the sign: -0.001 to two decimals is -0.00, and negative zero to one decimal
  // is -0.0.
  two[0].lufs = -0.001;
  two[0].true_peak_dbtp = -0.2;
  two[0].lra = -0.0;
  two[1].lufs = 0.0;
  const std::string text = *release_report(ReleaseInfo{}, two);
  EXPECT_NE(text.find("  -0.00  -0.20  -0.0\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\xE2\x88\x92"), std::string::npos);  // no U+2212
}

}  // namespace
}  // namespace tarvik::app::release

namespace tarvik::app {
namespace {

TEST(ReleaseLandingWords, Sentences) {
  // Sets just the two fields that these sentences are tested on.
  auto outcome = [](std::optional<double> lufs, bool reached) {
    release::TrackOutcome t;
    t.lufs = lufs;
    t.reached = reached;
    return t;
  };
  struct Row {
    std::vector<release::TrackOutcome> outcomes;
    double target;
    std::optional<double> spread;
    std::string expected;
  };
  // Measured values show two decimals and the target one, so -14.004 reads -14.00. A single
  // unmeasured track has its own sentence, while an empty list and two unmeasured tracks share
  // another. A spread of exactly 1.0 dB is still OK. With several tracks the sentence judges the
  // spread and does not mention the one that missed the target.
  const Row rows[] = {
      {{}, -14.0, std::nullopt, "Nothing was measured."},
      {{outcome(-14.004, true)}, -14.0, 0.0, "The master measures -14.00 LUFS (target -14.0)."},
      {{outcome(-15.25, false)}, -14.0, 0.0,
       "The master measures -15.25 LUFS (target -14.0) — the target was not reached."},
      {{outcome(std::nullopt, true)}, -14.0, std::nullopt, "The master's loudness could not be measured."},
      {{outcome(-14.0, true), outcome(-15.0, true)}, -14.0, 1.0,
       "2 tracks at -14.0 LUFS. The loudest and quietest are 1.00 dB apart (a release should stay within 1.0 dB) "
       "— OK."},
      {{outcome(-14.0, true), outcome(-15.2, false), outcome(-14.5, true)}, -14.0, 1.2,
       "3 tracks at -14.0 LUFS. The loudest and quietest are 1.20 dB apart (a release should stay within 1.0 dB) "
       "— more than that."},
      {{outcome(std::nullopt, true), outcome(std::nullopt, true)}, -14.0, std::nullopt, "Nothing was measured."},
  };
  for (const Row& r : rows) EXPECT_EQ(release_landing_words(r.outcomes, r.target, r.spread), r.expected);
}

}  // namespace
}  // namespace tarvik::app
