/*
 * Checks the command line's text and parsing in process, without starting the program.
 * parse_options turns an argument list and a mode into either a filled set of options or one error
 * sentence, so the tests first assert which of the two came back and then compare fields or the
 * whole sentence. headless_mode then derives the target from two of those options. Expected
 * profile and row names are built from the engine's own tables, so a change in a table moves both
 * sides together. The reference test alone needs files, since parsing reads the reference.
 */
#include "tarvik/app/headless/options.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/engine/export_request.hpp"
#include "tarvik/app/engine/profiles.hpp"
#include "tarvik/core/path_text.hpp"

namespace tarvik::app::headless {
using engine::parse_container;
using engine::parse_row;
using engine::written_cover_name;
namespace {

using io::write::Container;

TEST(HeadlessUsage, FixedLinesAndNoFinalLineFeed) {
  const std::string usage(usage_text());
  // The profiles and rows as their tables name them (the names' words are
  // the choice tables' test's).
  const std::vector<std::string> fixed = {
      "tarvik-app --headless export <input> <dir> [--profile <" +
          engine::profile_names(engine::profile_table(), "|") + ">]",
      "          [--reference <file> [--reference-mode]] [--amount <0-100>]",
      "          [--loudness <LUFS>] [--low <dB>] [--mid <dB>] [--high <dB>]",
      "          [--rows " + engine::row_labels(engine::row_table()) +
          "] [--containers wav,aiff,flac] [--mp3] [--verify]",
      "tarvik-app --headless release <dir> [--profile <p>] [--reference <file> [--reference-mode]]",
      "          [--amount <0-100>] [--rows ...] [--containers ...]",
      "          [--mp3] -- <input> [<input> ...]"};
  std::size_t at = 0;
  for (const auto& line : fixed) {
    // The search resumes where the last match ended, so the lines must stand in this order. The
    // line feed added to the needle rejects a line that goes on after the expected text; the check
    // of the character before the match rejects one that starts earlier.
    const auto found = usage.find(line + "\n", at);
    ASSERT_NE(found, std::string::npos) << line;
    EXPECT_TRUE(found == 0 || usage[found - 1] == '\n') << line;
    at = found + line.size();
  }
  EXPECT_EQ(usage.rfind("tarvik-app --headless export", 0), 0u);
  EXPECT_NE(usage.back(), '\n');

  // Blocks between empty lines: the export lines, its paragraph, the release
  // lines, its paragraph, the paragraph on the reference options.
  std::vector<std::string> blocks;
  // The last block has no gap after it, so npos goes to substr as the length, which means up to
  // the end of the text.
  for (std::size_t from = 0;;) {
    const auto gap = usage.find("\n\n", from);
    blocks.push_back(usage.substr(from, gap == std::string::npos ? gap : gap - from));
    if (gap == std::string::npos) break;
    from = gap + 2;
  }
  ASSERT_EQ(blocks.size(), 5u) << usage;
  // The search above would let an extra option line slip in between; comparing the whole block
  // does not.
  EXPECT_EQ(blocks[0], fixed[0] + "\n" + fixed[1] + "\n" + fixed[2] + "\n" + fixed[3]);
  EXPECT_EQ(blocks[2], fixed[4] + "\n" + fixed[5] + "\n" + fixed[6]);
  const auto says = [](const std::string& block, std::initializer_list<const char*> words) {
    std::string flat = block;
    // A paragraph may wrap anywhere, so line feeds become spaces before a phrase is looked for.
    // The phrases are searched for independently, so their order in the paragraph is not checked.
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    for (const char* w : words) EXPECT_NE(flat.find(w), std::string::npos) << w << " in: " << flat;
  };
  says(blocks[1], {"load, analyse, (replan, refine),", "export", "progress lines on standard output", "--verify",
                   "preview of the default selection equals the export", "prints"});
  says(blocks[3], {"add, analyse, scan, export", "scan's sentence", "each track's landing", "one track",
                   "no metadata at all", "track number, the only thing that differs"});
  says(blocks[4], {"--reference alone gives the profile + reference target", "--reference-mode",
                   "reference mode", "--amount is the detailed match's amount", "percent",
                   "limited curve toward the reference's spectrum", "fifth control", "needs --reference"});
}

TEST(HeadlessOptions, DefaultsAndValues) {
  const auto none = parse_options({}, Mode::export_one);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->profile, engine::Profile{engine::Profile::streaming});
  EXPECT_EQ(none->rows, engine::Row::delivery_set());
  EXPECT_EQ(none->containers, (std::vector<Container>{Container::Wav, Container::Aiff, Container::Flac}));
  EXPECT_FALSE(none->mp3 || none->verify || none->reference_mode || none->amount || none->loudness);

  // Covers the number forms the parser takes: a leading plus, a bare fraction and a negative
  // value, which must not be mistaken for a flag. --profile and --amount come twice, and the later
  // vinyl and 0 win over club and 40.
  const auto set = parse_options({"--profile", "club", "--loudness", "-9.5", "--low", "+1", "--mid", ".5", "--high",
                                  "-2", "--rows", "24-48", "--containers", "flac,wav", "--mp3", "--verify",
                                  "--amount", "40", "--profile", "vinyl", "--amount", "0"},
                                 Mode::export_one);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->profile, engine::Profile{engine::Profile::vinyl}) << "a repeated option replaces the earlier value";
  EXPECT_EQ(set->loudness, -9.5);
  EXPECT_EQ(set->low, 1.0);
  EXPECT_EQ(set->mid, 0.5);
  EXPECT_EQ(set->high, -2.0);
  EXPECT_EQ(set->amount, 0.0);
  // --rows and --containers replace the default lists instead of adding to them, and the
  // containers keep the typed order, although the default puts WAV before FLAC.
  EXPECT_EQ(set->rows, (std::vector<engine::Row>{{48000, true}}));
  EXPECT_EQ(set->containers, (std::vector<Container>{Container::Flac, Container::Wav}));
  EXPECT_TRUE(set->mp3 && set->verify);
}

// A row or container named twice was written twice under one name and
// counted twice ("6 files" where 3 stood). Each counts once, in the order
// first named.
TEST(HeadlessOptions, RepeatedRowsAndContainersCountOnce) {
  struct Case {
    const char* rows;
    const char* containers;
    std::vector<engine::Row> want_rows;
    std::vector<Container> want_containers;
  };
  // In the second case the third row repeats the first and is dropped, which leaves 16-bit 44.1
  // kHz before 24-bit 48 kHz; four container names shrink to FLAC, WAV.
  const Case cases[] = {
      {"24-48,24-48", "wav", {{48000, true}}, {Container::Wav}},
      {"16-44.1,24-48,16-44.1", "flac,wav,flac,flac", {{44100, false}, {48000, true}},
       {Container::Flac, Container::Wav}},
      {"24-44.1", "aiff,aiff", {{44100, true}}, {Container::Aiff}},
  };
  for (const Case& c : cases) {
    for (const Mode mode : {Mode::export_one, Mode::release}) {
      const auto parsed = parse_options({"--rows", c.rows, "--containers", c.containers}, mode);
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->rows, c.want_rows) << c.rows;
      EXPECT_EQ(parsed->containers, c.want_containers) << c.containers;
    }
  }
}

TEST(HeadlessOptions, FailuresInTheOrderTheArgumentsStand) {
  // An unknown flag is answered with the usage below its sentence; a bad value gets its sentence
  // alone.
  const std::string unknown_tail = "\n" + std::string(usage_text());
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Where two arguments are wrong, the earlier one is reported: an amount of 200 hides the bad row
  // after it, and --bogus hides the same 200. One bad entry refuses a whole list, as 20-48 does
  // after a good 24-48.
  const Case cases[] = {
      {{"--profile"}, "--profile needs a value"},
      {{"--mp3", "--loudness"}, "--loudness needs a value"},
      // The parser's own words, after the option they belong to.
      {{"--low", "loud"}, "--low: invalid float literal"},
      {{"--mid", ""}, "--mid: cannot parse float from empty string"},
      {{"--loudness", "-14", "--amount", "4O"}, "--amount: invalid float literal"},
      {{"--loudness", "inf"}, "--loudness expects a finite number, got inf"},
      {{"--amount", "nan"}, "--amount expects a finite number, got nan"},
      {{"--amount", "101"}, "--amount expects 0 to 100, got 101"},
      {{"--amount", "-0.5"}, "--amount expects 0 to 100, got -0.5"},
      {{"--amount", "1e308"}, "--amount expects 0 to 100, got 1e308"},  // as typed, not 309 digits
      {{"--profile", "loud"}, engine::profile_refusal("loud", engine::profile_table())},
      {{"--rows", ""}, "unknown row ``"},
      {{"--rows", "24-48,20-48"}, "unknown row `20-48`"},
      {{"--containers", "wav,mp3"}, "unknown container `mp3`"},
      {{"--amount", "200", "--rows", "x"}, "--amount expects 0 to 100, got 200"},
      {{"--bogus", "--amount", "200"}, "unknown flag --bogus" + unknown_tail},
      {{"--jobs", "2"}, "unknown flag --jobs" + unknown_tail},
  };
  for (const auto& c : cases) {
    const auto result = parse_options(c.args, Mode::export_one);
    ASSERT_FALSE(result) << c.args[0];
    EXPECT_EQ(result.error(), c.error);
  }
  // Export mode takes these flags, release mode does not know them. The 1 is a well-formed number,
  // so the refusal comes from the mode and not from the value.
  for (const std::string flag : {"--loudness", "--low", "--mid", "--high", "--verify"}) {
    const auto result = parse_options({flag, "1"}, Mode::release);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "unknown flag " + flag + unknown_tail);
  }
}

TEST(HeadlessOptions, ReferenceIsReadWhileParsing) {
  test::TempDir dir;
  const auto missing = dir.path / "missing.wav";
  // The bad row stands after the missing reference. An error that names the file shows that the
  // reference was opened when its option was reached, before the row was parsed.
  const auto refused = parse_options({"--reference", missing.string(), "--rows", "bad"}, Mode::export_one);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(core::display_path(missing)), std::string::npos) << refused.error();

  const auto file = dir.path / "ref.wav";
  test::write_float_wav(file, test::music_like(44100, 4, 0.3, 3));
  const auto read = parse_options({"--reference", file.string(), "--reference-mode"}, Mode::export_one);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->reference);
  // The option holds a measured loudness, not merely the path that was typed.
  EXPECT_TRUE(read->reference->lufs_i.has_value());
  EXPECT_TRUE(read->reference_mode);
}

TEST(HeadlessOptions, TargetModeFromTheReferenceOptions) {
  // The arguments are whether a reference was given and whether reference mode was asked for. The
  // second without the first is an error, since there would be nothing to aim at.
  EXPECT_EQ(headless_mode(true, true)->value, engine::TargetMode::reference);
  EXPECT_EQ(headless_mode(true, false)->value, engine::TargetMode::profile_reference);
  EXPECT_EQ(headless_mode(false, false)->value, engine::TargetMode::profile);
  EXPECT_EQ(headless_mode(false, true).error(), "--reference-mode needs --reference");
}

TEST(ExportRequestText, RowsContainersAndCoverName) {
  EXPECT_EQ(parse_row("16-44.1"), (engine::Row{44100, false}));
  EXPECT_EQ(parse_row("24-44.1"), (engine::Row{44100, true}));
  EXPECT_EQ(parse_row("24-48"), (engine::Row{48000, true}));
  // Names match exactly: a trailing space or capitals are refused, and the text is quoted back as
  // typed.
  EXPECT_EQ(parse_row("24-48 ").error(), "unknown row `24-48 `");
  EXPECT_EQ(parse_container("WAV").error(), "unknown container `WAV`");
  EXPECT_EQ(parse_container("aiff"), Container::Aiff);

  const io::tags::Cover png{"image/png", {}};
  const io::tags::Cover gif{"image/gif", {}};
  // FLAC alone yields no separate cover file; adding AIFF yields one, named by the album with the
  // extension of the image type. The GIF and the absent cover yield none.
  EXPECT_EQ(written_cover_name(png, "Album", {Container::Flac, Container::Aiff}), "Album.png");
  EXPECT_FALSE(written_cover_name(png, "Album", {Container::Flac}));
  EXPECT_FALSE(written_cover_name(gif, "Album", {Container::Wav}));
  EXPECT_FALSE(written_cover_name(std::nullopt, "Album", {Container::Wav}));
}

}  // namespace
}  // namespace tarvik::app::headless
