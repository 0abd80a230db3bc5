// The Tracks list's columns are written once: a column added to the table
// reaches the readout rows (its value under its field) and the page's list
// (its header words, its field and how it is worded) with no other edit. The
// table here is the engine's own with a true-peak column added in the test.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tarvik/app/json/payloads.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/readout/choices.hpp"
#include "tarvik/app/readout/readout.hpp"
#include "tarvik/app/readout/track_columns.hpp"

namespace tarvik::app {
namespace {

using model::Model;
using model::TrackEntry;
using model::TrackJson;
using readout::choices_start_script;
using readout::track_column_table;
using readout::track_columns_json;
using readout::track_rows;
using readout::TrackColumn;

// The source's true peak, dBTP, once the make has read the file.
std::optional<double> source_true_peak(const TrackEntry& t) {
  return t.source_peaks ? std::optional<double>(t.source_peaks->second) : std::nullopt;
}

const TrackColumn true_peak_column{.key = "peak",
                            .label = "true peak, dBTP",
                            .field = "true_peak_dbtp",
                            .value = source_true_peak,
                            .decimals = 1,
                            .unit = "dBTP"};

std::vector<TrackColumn> columns_and(const TrackColumn& extra) {
  std::vector<TrackColumn> table(track_column_table().begin(), track_column_table().end());
  table.push_back(extra);
  return table;
}

Model two_tracks_one_read() {
  Model m;
  m.tracks.emplace_back("/music/one.wav");
  m.tracks.emplace_back("/music/two.wav");
  m.tracks[0].source_peaks = std::pair{-0.5, 0.25};
  return m;
}

bool column_text_has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(TrackColumnTable, AColumnAddedReachesTheReadoutRowsAndThePage) {
  const auto columns = columns_and(true_peak_column);
  const std::vector<TrackJson> rows = track_rows(two_tracks_one_read(), columns);
  ASSERT_EQ(rows.size(), 2u);
  const std::string first = json::to_json(rows[0]);
  const std::string second = json::to_json(rows[1]);
  // After the row's named fields, the column's own value under its field.
  EXPECT_TRUE(column_text_has(first, R"("isrc":null,"true_peak_dbtp":0.25})")) << first;
  EXPECT_TRUE(column_text_has(second, R"("isrc":null,"true_peak_dbtp":null})")) << second;
  EXPECT_TRUE(nlohmann::json::accept(first)) << first;
  // The page's list: the header's words, the field and the wording, last.
  const std::string page = track_columns_json(columns);
  EXPECT_TRUE(column_text_has(page, R"({"key":"peak","label":"true peak, dBTP","field":"true_peak_dbtp","decimals":1,"unit":"dBTP"}])"))
      << page;
}

// The engine's own table gives the header the page always showed, in its
// order, and adds nothing to a readout row (regression texts, kept to catch
// a changed table).
TEST(TrackColumnTable, TheEngineTableGivesTheHeaderThePageShowed) {
  EXPECT_EQ(track_columns_json(track_column_table()),
            R"([{"key":"n","label":"#","field":"","decimals":0,"unit":""},)"
            R"({"key":"name","label":"track","field":"display","decimals":0,"unit":""},)"
            R"({"key":"land","label":"loudness, LUFS","field":"landed_lufs","decimals":0,"unit":""},)"
            R"({"key":"state","label":"state","field":"state","decimals":0,"unit":""},)"
            R"({"key":"tools","label":"","field":"","decimals":0,"unit":""}])");
  const std::vector<TrackJson> rows = track_rows(two_tracks_one_read());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].column_values.empty());
  EXPECT_TRUE(json::to_json(rows[0]).ends_with(R"("isrc":null})")) << json::to_json(rows[0]);
  // The window hands the page the same list before its markup is read.
  EXPECT_TRUE(column_text_has(choices_start_script(),
                  "\nglobalThis.TARVIK_COLUMNS = " + track_columns_json(track_column_table()) + ";\n"))
      << choices_start_script();
}

// The tracks of the list's grid (`#lists` in tracks.css): the header and
// the rows are its subgrids, so a column the grid has no track for breaks
// every row onto a second line.
std::size_t list_grid_tracks() {
  std::ifstream in(TARVIK_UI_DIR "/tracks.css");
  std::stringstream text;
  text << in.rdbuf();
  const std::string css = text.str();
  const auto rule = css.find("\n#lists {");
  const auto property = css.find("grid-template-columns:", rule);
  const auto end = css.find(';', property);
  if (rule == std::string::npos || property == std::string::npos || end == std::string::npos) return 0;
  std::size_t tracks = 0;
  int depth = 0;
  bool in_track = false;
  for (std::size_t i = property + std::string_view("grid-template-columns:").size(); i < end; ++i) {
    const char c = css[i];
    if (c == '(') ++depth;
    if (c == ')') --depth;
    const bool blank = depth == 0 && (c == ' ' || c == '\n');
    if (!blank && !in_track) ++tracks;
    in_track = !blank;
  }
  return tracks;
}

TEST(TrackColumnTable, TheListsGridHasATrackForEveryColumn) {
  EXPECT_EQ(list_grid_tracks(), track_column_table().size());
}

}  // namespace
}  // namespace tarvik::app
