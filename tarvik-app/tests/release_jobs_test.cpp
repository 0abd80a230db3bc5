// The shared jobs of a release on real, short files: the analysis queue and
// its per-track job, the release level scan over the model, the per-track
// export and its progress payload, and the model's words while they run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/commands/analyse_queue.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/app/commands/export_tracks.hpp"
#include "tarvik/app/commands/read_failure.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/app/model/release_scan.hpp"

namespace tarvik::app {
using commands::progress_json;
using commands::read_failure;
using commands::ExportJob;
using commands::ExportSettings;
using commands::ExportTracksResult;
using commands::PeaksKind;
using commands::ReadFailure;
using commands::analyse_queue;
using commands::export_one;
using commands::panic_track;
using commands::peaks_word;
using model::AppState;
using model::ExportProgress;
using model::Model;
using model::ModelGuard;
using model::TrackEntry;
using model::TrackLandings;
using model::TrackState;
using model::lock;
namespace {

namespace fs = std::filesystem;
using engine::ExportEvent;
using engine::Row;

// A music-like stereo WAV of `seconds` at 48 kHz.
fs::path write_mix(const fs::path& dir, const std::string& name, double seconds, double gain, std::uint64_t seed) {
  const fs::path path = dir / name;
  // The 48000 is the sample rate, so 2.0 seconds come to 96000 frames. The seed sets the material,
  // which lets two files of one test differ in more than level.
  test::write_float_wav(path, test::music_like(48000, seconds, gain, seed));
  return path;
}

// A streaming-profile model of these files ("missing.wav" is not written),
// analysed by the queue; their export bases are their defaults.
struct Made {
  // Declared first, so it is destroyed last: the state's tracks hold paths into this folder.
  test::TempDir dir;
  core::chain::Target base;
  // Optional because the state can only be built from a finished model, which the constructor
  // fills first and then moves in.
  std::optional<AppState> shared;
  std::string log;
  explicit Made(const std::vector<std::string>& names, std::size_t workers = 2) {
    Model model;
    model.profile = engine::Profile{engine::Profile::streaming};
    std::uint64_t seed = 1;
    for (const auto& name : names) {
      // Seed and gain grow with the position in the list: 0.2 for the first name, 0.4 for the
      // second, 0.6 for the third. A missing file uses up its number too, so in {missing, b,
      // missing} b.wav gets seed 2 and gain 0.4.
      const fs::path path = name == "missing.wav" ? dir.path / name : write_mix(dir.path, name, 2.0, 0.2 * seed, seed);
      model.tracks.emplace_back(path);
      ++seed;
    }
    // Run once the list is complete and before the loop below, which copies the default of each
    // track. "01 a.wav" ends up with the base "a master", the stem the export tests look for on
    // disk.
    Model::set_default_names(model.tracks);
    for (TrackEntry& t : model.tracks) t.export_base = t.export_base_default;
    // Taken while the model is still here, since the next line moves it away. The result is
    // dereferenced unchecked, so the profile has to be set before this.
    base = *model.target_base();
    shared.emplace(std::move(model));
    // GoogleTest allows one stderr capture at a time. A test must therefore build its Made before
    // it starts a capture of its own, and this one has to be ended before the constructor returns.
    testing::internal::CaptureStderr();
    analyse_queue(*shared, base, workers, {}, {});
    log = testing::internal::GetCapturedStderr();
  }
  AppState& state() { return *shared; }
};

// Three tracks on two workers, the middle one without a file: its failure must neither stop the
// track after it nor count in the totals.
TEST(AnalyseQueue, ReadsAnalysesAndStoresEveryTrackAndFailsAnUnreadableOne) {
  test::TempDir dir;
  Model model;
  model.profile = engine::Profile{engine::Profile::streaming};
  model.tracks.emplace_back(write_mix(dir.path, "a.wav", 2.0, 0.3, 1));
  model.tracks.emplace_back(dir.path / "missing.wav");
  model.tracks.emplace_back(write_mix(dir.path, "c.wav", 3.0, 0.5, 2));
  const core::chain::Target base = *model.target_base();
  AppState state(std::move(model));
  std::mutex seen_lock;
  // A set, because with two workers the order in which the tracks report their waveforms is not
  // fixed.
  std::set<std::pair<std::size_t, std::string>> peaks;
  std::atomic<int> progress = 0;
  testing::internal::CaptureStderr();
  analyse_queue(
      state, base, 2, [&] { ++progress; },
      [&](std::size_t i, PeaksKind kind, const core::analysis::Waveform& waveform, std::uint64_t frames) {
        // The queue may call back from several workers at once, and the set is not safe for
        // concurrent inserts. The counter above is atomic for the same reason.
        std::scoped_lock hold(seen_lock);
        EXPECT_GT(waveform.bins(), 0u);
        // Length times rate: 2 s at 48000 Hz is 96000 frames, 3 s is 144000. Only tracks 0 and 2
        // get here, as track 1 has no audio to draw.
        EXPECT_EQ(frames, i == 0 ? 96000u : 144000u);
        peaks.emplace(i, std::string(peaks_word(kind)));
      });
  const std::string log = testing::internal::GetCapturedStderr();
  ModelGuard m = lock(state);
  // The failed track counts in none of the three totals: two tracks made, 2.0 + 3.0 = 5.0 seconds
  // of audio, two files read.
  EXPECT_EQ(m->made, 2u);
  EXPECT_DOUBLE_EQ(m->made_seconds, 5.0);
  EXPECT_EQ(m->file_reads, 2u);
  for (const std::size_t i : {0u, 2u}) {
    const TrackEntry& t = m->tracks[i];
    EXPECT_EQ(t.state, TrackState::done) << i;
    // An assertion rather than an expectation, because the lines below follow these pointers.
    ASSERT_TRUE(t.analysis && t.master_wave && t.master_wave->meter && t.master_wave->waveform) << i;
    EXPECT_TRUE(t.master_wave->master_lufs) << i;
    EXPECT_EQ(t.base_target, base);
    EXPECT_EQ(t.source_rate, 48000.0);
    EXPECT_TRUE(t.sketch && t.source_peaks && t.selection && t.analysis_seconds && t.finished_s) << i;
    // What describes running work has to be cleared once a track is done, or it would still look
    // busy.
    EXPECT_FALSE(t.progress || t.analysis_started || t.error) << i;
  }
  const TrackEntry& missing = m->tracks[1];
  EXPECT_EQ(missing.state, TrackState::failed);
  EXPECT_EQ(missing.error, "the file could not be read");
  EXPECT_FALSE(missing.analysis || missing.analysis_started);
  EXPECT_EQ(peaks, (std::set<std::pair<std::size_t, std::string>>{
                       {0, "source"}, {0, "master"}, {2, "source"}, {2, "master"}}));
  // A lower bound over the whole queue, two calls per track on average, so that further progress
  // steps do not break the test.
  EXPECT_GE(progress.load(), 3 * 2);
  EXPECT_NE(log.find("] meter measured in "), std::string::npos) << log;
  EXPECT_NE(log.find("[read "), std::string::npos) << log;
}

TEST(AnalyseQueue, ASourceThatIsNotFiniteFailsItsTrack) {
  test::TempDir dir;
  auto audio = test::music_like(48000, 1.0, 0.3, 4);
  // One bad sample in one channel is enough to fail the track. A float WAV can carry infinity, so
  // the value survives being written and read back.
  audio.channels[0][100] = std::numeric_limits<double>::infinity();
  test::write_float_wav(dir.path / "inf.wav", audio);
  Model model;
  model.profile = engine::Profile{engine::Profile::streaming};
  model.tracks.emplace_back(dir.path / "inf.wav");
  const core::chain::Target base = *model.target_base();
  AppState state(std::move(model));
  testing::internal::CaptureStderr();
  analyse_queue(state, base, 1, {}, {});
  testing::internal::GetCapturedStderr();
  ModelGuard m = lock(state);
  EXPECT_EQ(m->tracks[0].state, TrackState::failed);
  // The file itself is readable, so the track must give this reason and not the one used for a
  // file that cannot be read.
  EXPECT_EQ(m->tracks[0].error, "the file holds samples that are not finite numbers (NaN or infinity)");
}

TEST(AnalyseQueue, PanicTrackIsReadFromTheEnvironment) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> index;
  };
  for (const Case c : {Case{"0", 0}, Case{" +1 ", 1}, Case{"-1", std::nullopt}, Case{"", std::nullopt},
                       Case{"1x", std::nullopt}}) {
    ::setenv("TARVIK_PANIC_TRACK", c.value, 1);
    // The variable has to be read afresh on each call: a value remembered from the first case
    // would fail the later ones. Blanks around the number and a plus sign are accepted; a minus
    // sign or trailing text gives no index.
    EXPECT_EQ(panic_track(), c.index) << c.value;
  }
  ::unsetenv("TARVIK_PANIC_TRACK");
  EXPECT_EQ(panic_track(), std::nullopt);
}

TEST(ModelScan, OnlyTheAnalysedTrackIsPredictedAndAMovedLoudnessShiftsItsPrediction) {
  Made made({"missing.wav", "b.wav", "missing.wav"}, 1);
  // The model is moved out of the state, so it can be changed below without a lock. The state in
  // made is spent after this.
  Model model = *take_model(std::move(made.state()));
  const auto outcome = model.compute_scan();
  ASSERT_TRUE(outcome);
  // One entry per track in list order, empty where there is no analysis, so a prediction is found
  // by the track's own index.
  ASSERT_EQ(outcome->predicted.size(), 3u);
  EXPECT_FALSE(outcome->predicted[0]);
  EXPECT_FALSE(outcome->predicted[2]);
  ASSERT_TRUE(outcome->predicted[1]);
  EXPECT_EQ(outcome->scan.asked, -14.0);
  EXPECT_NEAR(*outcome->predicted[1], outcome->scan.level, 0.3);

  // +1 dB on the track: the level is chosen from the tracks at rest, the
  // track's own prediction moves by about 1 dB.
  model.tracks[1].controls.loudness_db = 1.0;
  const auto moved = model.compute_scan();
  ASSERT_TRUE(moved && moved->predicted[1]);
  // Compared exactly: an offset on a track must have no influence on the level chosen for the
  // release.
  EXPECT_EQ(moved->scan.level, outcome->scan.level);
  EXPECT_NEAR(*moved->predicted[1] - *outcome->predicted[1], 1.0, 0.15);
  const auto inputs = model.scan_inputs();
  ASSERT_TRUE(inputs);
  // The scan works on a shorter list than the model, and indices maps it back: entry 0 of adjusted
  // belongs to track 1.
  EXPECT_EQ(inputs->indices, std::vector<std::size_t>{1});
  ASSERT_EQ(inputs->adjusted.size(), 1u);
  EXPECT_EQ(inputs->adjusted[0].offset_db, 1.0);

  // No analysed track, or no base target: nothing to scan.
  Model empty;
  empty.profile = engine::Profile{engine::Profile::streaming};
  empty.tracks.emplace_back("/nowhere/a.wav");
  // This model has a profile but no analysis; the one below has an analysis but loses its profile.
  // Each reason for having no scan is thus tested alone.
  EXPECT_FALSE(empty.compute_scan());
  model.profile.reset();
  EXPECT_FALSE(model.compute_scan());
}

TEST(TrackLandings, ARefusedReplanHasNoLandingAndPredictsTheLevelAsked) {
  Made made({"a.wav"}, 1);
  // The guard is a temporary that lets go at the end of this statement; the analysis is copied
  // out, so the rest runs without the lock.
  const auto analysis = lock(made.state())->tracks[0].analysis;
  ASSERT_TRUE(analysis);
  const TrackLandings landings(made.base, analysis);
  const auto at = landings.landing(-15.0);
  ASSERT_TRUE(at);
  EXPECT_NEAR(at->value, -15.0, 0.3);
  // Where a landing exists, predict gives exactly its value; the level asked is only the fallback,
  // as the refused case below shows.
  EXPECT_EQ(landings.predict(-15.0), at->value);
  core::chain::Target other = made.base;
  other.ceiling_dbtp = -3.0;  // the ceiling is only followed by a new analysis
  const TrackLandings refused(other, analysis);
  EXPECT_FALSE(refused.landing(-15.0));
  EXPECT_EQ(refused.predict(-15.0), -15.0);
}

TEST(ModelWords, RunningSentenceFollowsTheTracksInProgress) {
  Model m;
  for (int i = 0; i < 5; ++i) m.tracks.emplace_back("/m/t" + std::to_string(i) + ".wav");
  // The sentence depends on how many tracks are in progress, not on how many are done: with none
  // running it speaks of finishing, though no track here was ever analysed.
  EXPECT_EQ(m.running_sentence(), "every track made — finishing");
  m.tracks[2].state = TrackState::reading;
  m.tracks[2].stage = "reading the file";
  EXPECT_EQ(m.running_sentence(), "track 3 of 5: reading the file");
  m.tracks[2].state = TrackState::analysing;
  // The stage text set above is still stored, but it is shown only while the track is reading.
  EXPECT_EQ(m.running_sentence(), "track 3 of 5");
  m.tracks[4].state = TrackState::reading;
  // From two running tracks on, the sentence gives their number and no longer a position or a
  // stage.
  EXPECT_EQ(m.running_sentence(), "2 of 5 tracks running");
}

TEST(ModelWords, WorkersSayWhereTheirNumberComesFrom) {
  ::unsetenv("TARVIK_JOBS");
  const unsigned cores = runtime::available_cores();
  const std::uint64_t memory = runtime::installed_memory_bytes().value_or(0);
  // Worked out from this machine's own cores and memory, so the expected sentences hold on any
  // host. Memory that cannot be found out counts as 0.
  const unsigned rule = runtime::parallel_workers(cores, memory);
  Model m;
  for (int i = 0; i < 3; ++i) m.tracks.emplace_back("/m/t" + std::to_string(i) + ".wav");
  m.jobs = 2;
  EXPECT_EQ(m.workers(), 2u);
  EXPECT_EQ(m.workers_words(), "2 tracks at a time (your setting; the machine's rule would say " +
                                   std::to_string(rule) + ")");
  m.jobs = 5;
  // A setting is held between 1 and the number of tracks: 5 becomes 3 here, and the words add the
  // length of the list as the reason; 0 becomes 1 below.
  EXPECT_EQ(m.workers(), 3u);
  EXPECT_EQ(m.workers_words(), "3 tracks at a time (your setting; the machine's rule would say " +
                                   std::to_string(rule) + "; the list has 3 tracks)");
  m.jobs = 0;
  EXPECT_EQ(m.workers(), 1u);
  m.jobs.reset();
  // Without a setting the machine's rule applies, under the same cap: a rule of 8 gives 3 workers,
  // a rule of 2 gives 2.
  EXPECT_EQ(m.workers(), std::min<std::size_t>(rule, 3));
  EXPECT_TRUE(m.workers_words().find(" at a time (30% of " + std::to_string(cores) + " cores: ") != std::string::npos)
      << m.workers_words();
  ::setenv("TARVIK_JOBS", "1", 1);
  // A model takes TARVIK_JOBS when it is constructed, so this one has to be made after the
  // variable is set. That is also why the variable is cleared before the first model of this test.
  Model pinned;
  pinned.tracks.emplace_back("/m/a.wav");
  EXPECT_EQ(pinned.jobs, 1u);
  EXPECT_EQ(pinned.workers_words(), "1 track at a time (TARVIK_JOBS=1; the machine's rule would say " +
                                        std::to_string(rule) + ")");
  ::unsetenv("TARVIK_JOBS");
}

TEST(ReadFailure, WordsTheErrorAndNamesTheFile) {
  testing::internal::CaptureStderr();
  const ReadFailure f = read_failure("/music/album/Song.wav", "cannot read /music/album/Song.wav: no RIFF tag found");
  // The root has no file name to show, so its sentence falls back to the whole path.
  const ReadFailure root = read_failure("/", "cannot open /: Is a directory");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.words, "not an audio file");
  EXPECT_EQ(f.sentence, "Song.wav: not an audio file");
  EXPECT_EQ(root.sentence, "/: the file could not be read");
  EXPECT_TRUE(log.starts_with("[read ")) << log;
  // The log keeps the full error with its path, while the returned words are the short form for
  // the reader.
  EXPECT_NE(log.find("] cannot read /music/album/Song.wav: no RIFF tag found\n"), std::string::npos) << log;
}

TEST(ProgressJson, EventsBecomeThePagePayload) {
  struct Case {
    ExportEvent event;
    // The position counts from 0 and the sentence from 1: position 1 of 5 reads "track 2 of 5".
    std::size_t position, total;
    ExportProgress expected;
  };
  const Row r2448{48000.0, true};
  const Case cases[] = {
      {{ExportEvent::Stage{"deliver", r2448}}, 1, 5, {"stage", "track 2 of 5: writing 24-bit / 48 kHz", {}, 0, 0, "", false}},
      {{ExportEvent::Stage{"render", {}}}, 0, 2, {"stage", "track 1 of 2: making the master", {}, 0, 0, "", false}},
      {{ExportEvent::Stage{"measure", {}}}, 0, 2, {"stage", "track 1 of 2: measuring", {}, 0, 0, "", false}},
      {{ExportEvent::Stage{"mp3", {}}}, 0, 2, {"stage", "track 1 of 2: writing the MP3", {}, 0, 0, "", false}},
      {{ExportEvent::Stage{"deliver", {}}}, 0, 2, {"stage", "track 1 of 2: deliver", {}, 0, 0, "", false}},
      {{ExportEvent::Stage{"", {}}}, 0, 2, {"stage", "track 1 of 2: ", {}, 0, 0, "", false}},
      {{ExportEvent::File{"Song 16-44.1.wav", 3, 7, true}}, 0, 5,
       {"file", "track 1 of 5", {}, 3, 7, "Song 16-44.1.wav", true}},
      {{ExportEvent::Cover{"album.png", false}}, 3, 5, {"cover", "", {}, 0, 0, "album.png", false}},
  };
  for (const Case& c : cases) {
    // The row turns up only in the words ("24-bit / 48 kHz"), never in the payload's own row
    // field. A "deliver" stage without a row is shown by its bare name.
    const ExportProgress got = progress_json(c.event, c.position, c.total);
    EXPECT_EQ(got.kind, c.expected.kind);
    EXPECT_EQ(got.stage, c.expected.stage);
    EXPECT_FALSE(got.row);
    // For a file event these two count files, not tracks: file 3 of 7 while the stage says track 1
    // of 5.
    EXPECT_EQ(got.index, c.expected.index) << c.expected.stage;
    EXPECT_EQ(got.total, c.expected.total) << c.expected.stage;
    EXPECT_EQ(got.name, c.expected.name);
    EXPECT_EQ(got.done, c.expected.done);
  }
}

// The export jobs of an analysed model at the asked level.
std::vector<ExportJob> jobs_of(AppState& state, double level) {
  // Held to the end of the function, so all jobs come from one state of the model.
  ModelGuard m = lock(state);
  std::vector<ExportJob> jobs;
  for (std::size_t i = 0; i < m->tracks.size(); ++i) {
    const TrackEntry& t = m->tracks[i];
    // The target the track was analysed with comes first; a track that has none, such as a failed
    // one, gets the model's. Only the loudness is then changed, because a stored analysis cannot
    // follow a new ceiling.
    core::chain::Target target = t.base_target ? *t.base_target : m->target_base().value();
    target.lufs_i = level;
    jobs.push_back(ExportJob{i, t.path, target, m->tags_for(i), t.export_base});
  }
  return jobs;
}

ExportSettings settings_in(const fs::path& folder) {
  ExportSettings s;
  s.folder = folder;
  s.rows = {Row{48000.0, true}};
  s.containers = {io::write::Container::Wav};
  // A one-pixel PNG as the release's cover.
  s.cover = io::tags::Cover{"image/png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}};
  // The cover's file name is this base plus an extension for its type: "album" with image/png
  // gives album.png.
  s.cover_base = "album";
  return s;
}

TEST(ExportTracks, EachJobExportsItsTrackAndStoresWhatWasMeasured) {
  Made made({"01 a.wav", "02 b.wav"});
  const auto jobs = jobs_of(made.state(), -16.0);
  const ExportSettings settings = settings_in(made.dir.path / "out");
  std::mutex events_lock;
  std::vector<std::pair<std::size_t, ExportProgress>> events;
  testing::internal::CaptureStderr();
  const ExportTracksResult result =
      export_release_tracks(made.state(), jobs, settings, 2, [&](std::size_t p, const ExportEvent& e) {
        // Both workers report through this callback, so the shared list needs the lock.
        std::scoped_lock hold(events_lock);
        events.emplace_back(p, progress_json(e, p, 2));
      });
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(result.results.size(), 2u);
  for (std::size_t p = 0; p < 2; ++p) {
    // Two layers: the outer one is empty for a job that never started, the inner one holds either
    // the report or the error.
    ASSERT_TRUE(result.results[p] && *result.results[p]) << p;
    ASSERT_TRUE(result.times[p]);
    EXPECT_LE(result.times[p]->first, result.times[p]->second);
    const engine::ExportReport& report = **result.results[p];
    EXPECT_EQ(report.target_lufs, -16.0);
    ModelGuard m = lock(made.state());
    // Exact comparisons, since the track must store the very numbers of the report and not measure
    // again.
    EXPECT_EQ(m->tracks[p].exported_lufs, report.lufs);
    EXPECT_EQ(m->tracks[p].exported_dbtp, report.true_peak_dbtp);
    EXPECT_EQ(m->tracks[p].export_gain_db, report.gain_db);
    EXPECT_EQ(m->tracks[p].reached, report.reached);
  }
  EXPECT_TRUE(fs::exists(settings.folder / "a master 24-48.wav"));
  EXPECT_TRUE(fs::exists(settings.folder / "b master 24-48.wav"));
  EXPECT_TRUE(fs::exists(settings.folder / "album.png")) << "the first job writes the release's cover";
  std::size_t covers = 0;
  for (const auto& [p, e] : events) {
    // Only finished cover events count, so one that merely announces the cover is passed over.
    if (e.kind == "cover" && e.done) {
      ++covers;
      EXPECT_EQ(p, 0u);
    }
  }
  EXPECT_EQ(covers, 1u);
  EXPECT_NE(log.find("[export] a master: plan gain "), std::string::npos) << log;
  EXPECT_NE(log.find(" LUFS, a replan on the analysis"), std::string::npos) << log;
}

TEST(ExportTracks, AFailureStopsFurtherJobsAndTheSecondJobNeverWritesTheCover) {
  Made made({"01 a.wav", "02 b.wav", "03 c.wav"});
  auto jobs = jobs_of(made.state(), -14.0);
  // The jobs carry no analysis of their own; it is looked up in the state when a job runs, so
  // removing it here makes job 0 fail.
  lock(made.state())->tracks[0].analysis.reset();
  const ExportSettings settings = settings_in(made.dir.path / "out");
  testing::internal::CaptureStderr();
  // One worker makes the outcome certain: job 0 has failed before job 1 could start. With two, job
  // 1 might already be running.
  const ExportTracksResult result = export_release_tracks(made.state(), jobs, settings, 1, {});
  ASSERT_TRUE(result.results[0]);
  EXPECT_EQ(result.results[0]->error(), "its analysis is gone");
  EXPECT_TRUE(result.times[0]);
  // A job that never started has neither a result nor times, whereas the failed one above has
  // both.
  for (std::size_t p = 1; p < 3; ++p) EXPECT_FALSE(result.results[p] || result.times[p]) << p;

  // The job at position 1 run alone: its files, but never the cover.
  const auto second = export_one(made.state(), jobs, 1, settings, {});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(fs::exists(settings.folder / "b master 24-48.wav"));
  EXPECT_FALSE(fs::exists(settings.folder / "album.png"));

  // A target the stored analysis cannot follow: the refusal in its debug form.
  jobs[1].target.ceiling_dbtp = -3.0;
  const auto refused = export_one(made.state(), jobs, 1, settings, {});
  ASSERT_FALSE(refused);
  // The error begins with the track's export base, so the reader can tell which track of the
  // release was refused.
  EXPECT_EQ(refused.error(), "b master: the plan could not be re-made: NeedsAnalysis { field: \"ceiling_dbtp\" }");
}

}  // namespace
}  // namespace tarvik::app
