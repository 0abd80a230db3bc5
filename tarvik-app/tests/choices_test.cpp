// The lists of choices are written once: a profile or a delivery row added
// to a table reaches the usage text, the parsing, the refusal sentence and
// the page's lists with no other edit. The tables here are the engine's own
// with one entry added in the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvik/app/engine/profiles.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/app/headless/options.hpp"
#include "tarvik/app/readout/choices.hpp"
#include "tarvik/core/chain/delivery.hpp"

namespace tarvik::app {
using readout::choices_json;
namespace {

using engine::ProfileEntry;
using engine::Row;

const ProfileEntry broadcast{.name = "broadcast",
                             .title = "Broadcast",
                             .purpose = "for television",
                             .note = "Broadcast holds the loudness a station asks for.",
                             .lufs_i = -23.0,
                             .ceiling_dbtp = -2.0,
                             .shave_peaks = true,
                             .clip_peaks = false,
                             .low_band_width_db = std::nullopt,
                             .fader_limit_lufs = -21.0};
const Row hi_96{96000.0, true};

std::vector<ProfileEntry> profiles_and(const ProfileEntry& extra) {
  std::vector<ProfileEntry> table(engine::profile_table().begin(), engine::profile_table().end());
  table.push_back(extra);
  return table;
}

std::vector<Row> rows_and(const Row& extra) {
  std::vector<Row> table(engine::row_table().begin(), engine::row_table().end());
  table.push_back(extra);
  return table;
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(ProfileTable, AProfileAddedReachesUsageRefusalParsingAndThePage) {
  const auto profiles = profiles_and(broadcast);
  const auto usage = headless::usage_for(profiles, engine::row_table());
  EXPECT_TRUE(has(usage, "[--profile <streaming|club|vinyl|broadcast>]\n")) << usage;
  EXPECT_EQ(engine::profile_refusal("jazz", profiles),
            "profile: expected streaming, club, vinyl or broadcast, got `jazz`");
  EXPECT_EQ(engine::find_profile("broadcast", profiles), 3u);
  EXPECT_EQ(engine::profile_label(profiles[3]), "Broadcast — \u221223 LUFS, for television");
  EXPECT_EQ(engine::profile_preset(profiles[3]).lufs_i, -23.0);
  EXPECT_TRUE(has(choices_json(profiles, engine::row_table()),
                  R"({"name":"broadcast","label":"Broadcast — −23 LUFS, for television",)"
                  R"("note":"Broadcast holds the loudness a station asks for."}],"rows")"))
      << choices_json(profiles, engine::row_table());
}

TEST(RowTable, ARowAddedReachesUsageParsingAndThePage) {
  const auto rows = rows_and(hi_96);
  const auto usage = headless::usage_for(engine::profile_table(), rows);
  EXPECT_TRUE(has(usage, "[--rows 16-44.1,24-44.1,24-48,24-96] ")) << usage;
  EXPECT_EQ(engine::find_row("24-96", rows), hi_96);
  EXPECT_EQ(engine::find_row("24-96", engine::row_table()), std::nullopt);
  EXPECT_TRUE(has(choices_json(engine::profile_table(), rows), R"({"name":"24-96","words":"24-bit / 96 kHz"}]})"));
}

// A row above the conversion's reach would fail the whole export of every
// source above the row's rate (a row below the source's rate is converted,
// one above it skipped).
TEST(RowTable, EveryRowIsWithinTheConversionsReach) {
  for (const Row& row : engine::row_table()) {
    EXPECT_LE(row.rate, core::chain::highest_conversion_rate) << row.label();
  }
}

// The engine's own tables give the words every other test and the page
// have always read (regression texts, kept to catch a changed table).
TEST(ChoiceTables, TheEngineTablesGiveTheWordsThePageShowed) {
  EXPECT_EQ(choices_json(engine::profile_table(), engine::row_table()),
            R"({"profiles":[)"
            R"({"name":"streaming","label":"Streaming — −14 LUFS, for Spotify and Apple","note":""},)"
            R"({"name":"club","label":"Club — −9 LUFS, loud, with the clipper","note":""},)"
            R"({"name":"vinyl","label":"Vinyl — −13.7 LUFS, the low end narrowed, for the cutting engineer",)"
            R"("note":"Vinyl is a premaster, not a finished vinyl master. It narrows the low end and holds a level a )"
            R"(lathe can take; the cutting engineer still cuts the lacquer, and that is where a vinyl release should )"
            R"(still go."}],)"
            R"("rows":[{"name":"16-44.1","words":"16-bit / 44.1 kHz"},{"name":"24-44.1","words":"24-bit / 44.1 kHz"},)"
            R"({"name":"24-48","words":"24-bit / 48 kHz"}]})");
  EXPECT_EQ(engine::profile_refusal("loud", engine::profile_table()),
            "profile: expected streaming, club or vinyl, got `loud`");
  EXPECT_EQ(engine::profile_names(engine::profile_table(), "|"), "streaming|club|vinyl");
  EXPECT_EQ(engine::row_labels(engine::row_table()), "16-44.1,24-44.1,24-48");
  EXPECT_EQ(headless::usage_for(engine::profile_table(), engine::row_table()), headless::usage_text());
  // Each profile's value is its row of the table.
  for (const auto value : {engine::Profile::streaming, engine::Profile::club, engine::Profile::vinyl}) {
    const engine::Profile p{value};
    EXPECT_EQ(engine::Profile::parse(p.name()), p);
  }
}

}  // namespace
}  // namespace tarvik::app
