/*
 * Checks which file names an export would produce, and which tracks it would leave out, using
 * project state built in memory. Each test builds tracks from paths and source rates, may edit the
 * metadata through a guard whose block ends before the plan is made, and then compares the ordered
 * names, the skip notes or the error text exactly.
 */
#include "tarvik/app/commands/release_plan.hpp"

#include <gtest/gtest.h>

namespace tarvik::app {
using commands::release_export_names;
using model::AppState;
using model::Model;
using model::ModelGuard;
namespace {

AppState release_of(std::initializer_list<std::pair<const char*, double>> tracks) {
  Model m;
  for (const auto& [path, rate] : tracks) m.tracks.emplace_back(path).source_rate = rate;
  Model::renumber_bases(m.tracks);
  return AppState(std::move(m));
}

TEST(ReleaseExportNames, TracksThenCoverThenReport) {
  AppState state = release_of({{"/m/Mixes/01 Intro.wav", 44100.0}, {"/m/Mixes/02 Song.wav", 48000.0}});
  {
    ModelGuard m = lock(state);
    m->metadata.cover = {0xFF, 0xD8, 0xFF};
    m->metadata.cover_mime = "image/jpeg";
  }
  const auto plan = release_export_names(state, {"24-48"}, {"wav", "flac"}, false);
  ASSERT_TRUE(plan) << plan.error();
  // One row with two containers gives two names for the accepted track, in container order. No
  // album is set here, so the cover and the report take the folder's name.
  EXPECT_EQ(plan->names, (std::vector<std::string>{"02 Song master 24-48.wav", "02 Song master 24-48.flac",
                                                   "Mixes.jpg", "Mixes report.txt"}));
  EXPECT_EQ(plan->skipped, (std::vector<std::string>{"01 Intro master — 24-bit / 48 kHz: the source is 44.1 kHz, "
                                                     "and the export does not raise the sample rate"}));
}

TEST(ReleaseExportNames, CoverOnlyBesideWavOrAiff) {
  struct Case {
    std::vector<std::string> containers;
    std::string mime;
    std::optional<std::string> cover_name;
  };
  const std::vector<Case> cases{
      {{"flac"}, "image/png", std::nullopt},
      {{}, "image/png", std::nullopt},
      {{"aiff"}, "image/png", "Album.png"},
      {{"flac", "wav"}, "image/jpeg", "Album.jpg"},
      {{"wav"}, "image/gif", "Album.png"},  // no writable extension: planned as png
  };
  for (const Case& c : cases) {
    AppState state = release_of({{"/m/a.wav", 44100.0}});
    {
      ModelGuard m = lock(state);
      m->metadata.album = "Album";
      m->metadata.cover = {1, 2, 3};
      m->metadata.cover_mime = c.mime;
    }
    const auto plan = release_export_names(state, {"16-44.1"}, c.containers, false);
    ASSERT_TRUE(plan);
    // One track gets no report, so a planned cover is the last name. With no containers the list
    // can be empty, hence the check before back().
    const bool has_cover = !plan->names.empty() && plan->names.back().starts_with("Album.");
    EXPECT_EQ(has_cover ? std::optional(plan->names.back()) : std::nullopt, c.cover_name) << c.mime;
  }
}

TEST(ReleaseExportNames, OneTrackHasNoReportAndUnreadTracksCountAs48k) {
  AppState one = release_of({{"/m/a.wav", 44100.0}});
  EXPECT_EQ(release_export_names(one, {"16-44.1"}, {"wav"}, true)->names,
            (std::vector<std::string>{"a master 16-44.1.wav", "a master.mp3"}));
  Model m;
  // The source rate is left unset; counted as 48 kHz it is not below the row's 48 kHz, so nothing
  // is skipped.
  m.tracks.emplace_back("/m/a.wav");
  Model::renumber_bases(m.tracks);
  AppState unread(std::move(m));
  const auto plan = release_export_names(unread, {"24-48"}, {"wav"}, false);
  EXPECT_EQ(plan->names, (std::vector<std::string>{"a master 24-48.wav"}));
  EXPECT_TRUE(plan->skipped.empty());
}

TEST(ReleaseExportNames, FirstBadWordIsTheAnswer) {
  AppState state = release_of({{"/m/a.wav", 44100.0}});
  // Rows are checked before containers: the bad `WAV` is not the answer here.
  EXPECT_EQ(release_export_names(state, {"16-44.1", "20-48", "x"}, {"WAV"}, false).error(), "unknown row `20-48`");
  EXPECT_EQ(release_export_names(state, {"16-44.1"}, {"wav", "WAV", "mp4"}, false).error(),
            "unknown container `WAV`");
  // Asking for nothing succeeds with an empty list; it is not an error.
  EXPECT_EQ(release_export_names(state, {}, {}, false)->names, std::vector<std::string>{});
}

}  // namespace
}  // namespace tarvik::app
