/*
 * Pins the exact wording of an export and the decisions behind it: which rows a source rate
 * refuses, which file names and skip sentences a request yields, when a whole request is turned
 * down, and how widening, loudness and clipping are described. The cases share one request builder
 * and compare whole strings, so a changed word or decimal fails. Source rates and loudness figures
 * are passed in as plain numbers; no audio is rendered and no file is written.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tarvik/app/engine/export.hpp"

namespace tarvik::app::engine {
namespace {

using io::write::Container;

// "Song master" is the base that the planned names start with; an extension, and for rows a depth
// and rate, are added to it.
ExportRequest request(std::vector<Row> rows, std::vector<Container> formats, bool mp3) {
  return ExportRequest{"out", "Song master", std::move(rows), std::move(formats), std::nullopt, std::nullopt, mp3};
}

TEST(ExportWords, RowRefusal) {
  // The flag in a Row is true for 24-bit and false for 16-bit. Only a rate above the source is
  // refused, so an equal rate passes.
  EXPECT_FALSE(row_refusal(Row{48000, true}, 48000));
  EXPECT_FALSE(row_refusal(Row{44100, false}, 96000));
  EXPECT_EQ(row_refusal(Row{48000, true}, 44100), "the source is 44.1 kHz, and the export does not raise the sample rate");
  EXPECT_EQ(row_refusal(Row{44100, true}, 32000), "the source is 32 kHz, and the export does not raise the sample rate");
  // Rates are worded in kHz with at most one decimal: 22050 is 22.05 and reads 22.1, while 32000
  // reads 32 with no ".0".
  EXPECT_EQ(row_refusal(Row{44100, true}, 22050), "the source is 22.1 kHz, and the export does not raise the sample rate");
}

TEST(ExportWords, PlannedNamesAndSkips) {
  const std::vector<Row> all{{44100.0, false}, {44100.0, true}, {48000.0, true}};
  // Names come out row by row, with the containers in request order inside each row and the MP3
  // last.
  const std::vector<Container> three{Container::Wav, Container::Aiff, Container::Flac};
  // 44.1 kHz: the 48 kHz row is skipped.
  EXPECT_EQ(planned_names(request(all, three, true), 44100),
            (std::vector<std::string>{"Song master 16-44.1.wav", "Song master 16-44.1.aiff", "Song master 16-44.1.flac",
                                      "Song master 24-44.1.wav", "Song master 24-44.1.aiff", "Song master 24-44.1.flac",
                                      "Song master.mp3"}));
  // A refused row gives one sentence, not one per container: three formats, still one line.
  EXPECT_EQ(planned_skips(request(all, three, true), 44100),
            (std::vector<std::string>{
                "24-bit / 48 kHz: the source is 44.1 kHz, and the export does not raise the sample rate"}));
  // 32 kHz: everything, the MP3 included, is skipped.
  EXPECT_TRUE(planned_names(request(all, three, true), 32000).empty());
  // The MP3 is made from a 44.1 kHz file, so a 32 kHz source refuses it by the same rule as the
  // rows.
  EXPECT_EQ(planned_skips(request(all, three, true), 32000),
            (std::vector<std::string>{
                "16-bit / 44.1 kHz: the source is 32 kHz, and the export does not raise the sample rate",
                "24-bit / 44.1 kHz: the source is 32 kHz, and the export does not raise the sample rate",
                "24-bit / 48 kHz: the source is 32 kHz, and the export does not raise the sample rate",
                "MP3 320 (made from the 44.1 kHz file): the source is 32 kHz, and the export does not raise the "
                "sample rate"}));
  // A row listed twice is named once.
  EXPECT_EQ(planned_names(request({Row{48000, true}, Row{48000, true}}, {Container::Flac}, false), 48000),
            (std::vector<std::string>{"Song master 24-48.flac"}));
  // Rows without a container name no file, but the MP3 needs none.
  EXPECT_EQ(planned_names(request(all, {}, true), 48000), (std::vector<std::string>{"Song master.mp3"}));
}

// A request of which every file is refused wrote nothing and succeeded; it
// is refused with the first refused delivery's reason.
TEST(ExportWords, NothingToWriteRefusal) {
  const std::vector<Row> all{{44100.0, false}, {44100.0, true}, {48000.0, true}};
  const std::vector<Container> wav{Container::Wav};
  const std::string raise = ", and the export does not raise the sample rate";
  struct Case {
    const char* what;
    ExportRequest asked;
    double rate;
    std::optional<std::string> refusal;
  };
  // A single deliverable file is enough for nullopt. In the last case the 8 kHz source would
  // refuse the rows too, but with no container there is no delivery to refuse, so the missing
  // choice is named instead.
  const Case cases[] = {
      {"one row left", request(all, wav, false), 44100, std::nullopt},
      {"the MP3 alone is left", request({Row{48000, true}}, wav, true), 44100, std::nullopt},
      {"every row above", request({Row{48000, true}}, wav, false), 44100,
       "nothing to write: the source is 44.1 kHz" + raise},
      {"every row and the MP3 above", request(all, wav, true), 8000, "nothing to write: the source is 8 kHz" + raise},
      {"the MP3 alone, above", request({}, wav, true), 32000, "nothing to write: the source is 32 kHz" + raise},
      {"no file type", request(all, {}, false), 8000,
       "nothing to write: choose at least one bit depth and one file type, or MP3 320"},
  };
  for (const Case& c : cases) EXPECT_EQ(nothing_to_write_refusal(c.asked, c.rate), c.refusal) << c.what;
}

TEST(ExportWords, WidenedNotes) {
  // The last number is the source's bit depth. The first and fourth entries are identical on
  // purpose.
  const std::vector<Widened> widened{{"note A", Row{44100, true}, 16},
                                     {"note A", Row{48000, true}, 16},
                                     {"note B", Row{44100, false}, 8},
                                     {"note A", Row{44100, true}, 16}};
  // The sentence depends on the two depths only, so the three 24-from-16 entries collapse into one
  // line.
  EXPECT_EQ(note_lines(widened),
            (std::vector<std::string>{
                "24-bit from a 16-bit source: written as 24-bit as you asked (some distributors require it), but it "
                "holds no more detail than the 16-bit original.",
                "16-bit from an 8-bit source: written as 16-bit as you asked (some distributors require it), but it "
                "holds no more detail than the 8-bit original."}));
  // The log groups rows by note text in order of first appearance and keeps repeats, so 24-bit /
  // 44.1 kHz stands twice.
  EXPECT_EQ(note_log_lines(widened),
            (std::vector<std::string>{"24-bit / 44.1 kHz, 24-bit / 48 kHz, 24-bit / 44.1 kHz: note A",
                                      "16-bit / 44.1 kHz: note B"}));
}

TEST(ExportWords, LandingLineAndTolerance) {
  EXPECT_EQ(landing_line(std::nullopt, false, -14.0), "target -14.0 LUFS; loudness unmeasurable (silence?)");
  EXPECT_EQ(landing_line(-14.19, true, -14.0), "target -14.0 LUFS, landed -14.19 LUFS — reached");
  // The gap is landed minus target: -14.21 against -14.0 is -0.21, short; -8.5 against -9.0 is
  // +0.50, over.
  EXPECT_EQ(landing_line(-14.21, false, -14.0), "target -14.0 LUFS, landed -14.21 LUFS — NOT reached, short by 0.21 dB");
  EXPECT_EQ(landing_line(-8.5, false, -9.0), "target -9.0 LUFS, landed -8.50 LUFS — NOT reached, over by 0.50 dB");
  // The tolerance is one step below 0.2: the computed differences decide.
  EXPECT_FALSE(std::fabs(-6.2 - -6.0) <= hit_tolerance_db);
  // In doubles, 6.2 - 6.0 comes out just above 0.2 and 14.2 - 14.0 just below it, so the same
  // nominal gap misses in one case and hits in the other.
  EXPECT_TRUE(std::fabs(-14.2 - -14.0) <= hit_tolerance_db);
}

TEST(ExportWords, ClippingNote) {
  // Either peak alone triggers the note: a sample peak of -0.1 or higher, or a true peak above
  // 0.0. The last case, -0.11 with exactly 0.0, meets neither.
  EXPECT_EQ(clipping_note(-0.1, -0.5),
            "reaches full scale: sample peak -0.1 dBFS, true peak -0.5 dBTP; the source may be clipped");
  EXPECT_EQ(clipping_note(-3.0, 0.4),
            "reaches full scale: sample peak -3.0 dBFS, true peak +0.4 dBTP; the source may be clipped");
  EXPECT_FALSE(clipping_note(-0.11, 0.0));
}

}  // namespace
}  // namespace tarvik::app::engine
