// The window's make and export of a source read as 32-bit floats (forced
// with TARVIK_FLOATS_FROM_BYTES=0 on these short sources) against the same
// source read whole as 64-bit doubles: the stored analysis, prediction
// cache included, the master's readouts and waveforms, and every exported
// byte are the same.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "measurement_bits.hpp"
#include "referee.hpp"
#include "scoped_env.hpp"
#include "signals.hpp"
#include "tarvik/app/commands/analyse_queue.hpp"
#include "tarvik/app/commands/export_tracks.hpp"
#include "prediction_folder.hpp"
#include "tarvik/app/engine/float_make.hpp"
#include "tarvik/app/engine/meter.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/engine/memory_need.hpp"
#include "tarvik/app/engine/stored_prediction.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/float_source.hpp"
#include "tarvik/io/decode.hpp"
#include "tarvik/io/write.hpp"

// A namespace of its own: the CI's unity build puts this file beside others
// whose helpers have the same names.
namespace tarvik::app::window_floats_test {
namespace {

namespace fs = std::filesystem;

enum class Word { float32, int24 };

struct Case {
  const char* name;
  engine::Profile::Value profile;
  Word word;
  std::size_t channels;
  double rate;
  bool mp3 = false;  // the window's default rows end with the MP3
};

// The mix written as a file of that word length.
fs::path write_mix(const fs::path& dir, const Case& c) {
  const fs::path path = dir / (std::string(c.name) + ".wav");
  const core::AudioBuffer mix = test::music_like(c.rate, 4.0, 0.35, 17, c.channels);
  if (c.word == Word::float32) {
    test::write_float_wav(path, mix);
    return path;
  }
  std::vector<std::vector<std::int32_t>> codes(mix.channels.size());
  for (std::size_t ch = 0; ch < codes.size(); ++ch) {
    for (const double x : mix.channels[ch])
      codes[ch].push_back(static_cast<std::int32_t>(std::lround(std::fmin(std::fmax(x, -1.0), 0.999) * 8388608.0)));
  }
  const auto written = io::write::write_codes(path, io::write::Container::Wav, codes, true, c.rate);
  if (!written) throw std::runtime_error(written.error());
  return path;
}

std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    out[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// What the window keeps of one make and one export of the track.
struct Kept {
  model::TrackEntry track{fs::path()};
  engine::ExportReport report;
  std::map<std::string, std::string> files;
};

// The make of `path` and the export of its analysis' own plan into
// `folder`, with the source read as floats when `forced`.
Kept make_and_export(const fs::path& path, engine::Profile::Value profile, bool mp3, bool forced,
                     const fs::path& folder) {
  test::ScopedEnv env("TARVIK_FLOATS_FROM_BYTES", forced ? "0" : nullptr);
  const auto shape = io::decode::read_audio_shape(path);
  EXPECT_TRUE(shape && engine::reads_as_floats(*shape) == forced);
  model::Model model;
  model.profile = engine::Profile{profile};
  model.tracks.emplace_back(path);
  model::Model::set_default_names(model.tracks);
  for (model::TrackEntry& t : model.tracks) t.export_base = t.export_base_default;
  const core::chain::Target base = *model.target_base();
  model::AppState state(std::move(model));
  testing::internal::CaptureStderr();
  commands::analyse_queue(state, base, 1, {}, {});
  commands::ExportSettings settings;
  settings.folder = folder;
  settings.rows = {engine::Row{44100.0, false}, engine::Row{static_cast<double>(shape->sample_rate), true}};
  settings.containers = {io::write::Container::Wav, io::write::Container::Flac};
  settings.mp3 = mp3;
  fs::create_directories(folder);
  std::vector<commands::ExportJob> jobs;
  {
    model::ModelGuard m = lock(state);
    const model::TrackEntry& t = m->tracks[0];
    jobs.push_back(commands::ExportJob{0, t.path, base, m->tags_for(0), t.export_base});
  }
  const commands::ExportTracksResult result = commands::export_release_tracks(state, jobs, settings, 1, {});
  testing::internal::GetCapturedStderr();
  Kept kept;
  kept.track = lock(state)->tracks[0];
  EXPECT_EQ(result.results.size(), 1u);
  EXPECT_TRUE(!result.results.empty() && result.results[0] && *result.results[0]) << path;
  if (!result.results.empty() && result.results[0] && *result.results[0]) kept.report = **result.results[0];
  kept.files = files_in(folder);
  return kept;
}

TEST(WindowFloats, TheMakeAndTheExportFromFloatsEqualThoseFromTheWholeCopy) {
  const Case cases[] = {
      {"streaming-stereo-float", engine::Profile::streaming, Word::float32, 2, 48000.0},
      {"club-stereo-24bit", engine::Profile::club, Word::int24, 2, 44100.0, true},
      {"vinyl-stereo-float", engine::Profile::vinyl, Word::float32, 2, 96000.0, true},
      {"streaming-mono-24bit", engine::Profile::streaming, Word::int24, 1, 48000.0},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    const fs::path path = write_mix(dir.path, c);
    const Kept whole = make_and_export(path, c.profile, c.mp3, false, dir.path / (std::string(c.name) + "-whole"));
    const Kept floats = make_and_export(path, c.profile, c.mp3, true, dir.path / (std::string(c.name) + "-floats"));
    const model::TrackEntry& a = whole.track;
    const model::TrackEntry& b = floats.track;
    ASSERT_EQ(a.state, model::TrackState::done) << c.name;
    ASSERT_EQ(b.state, model::TrackState::done) << c.name << ": " << b.error.value_or("");
    ASSERT_TRUE(a.analysis && b.analysis && a.master_wave && b.master_wave && a.sketch && b.sketch) << c.name;

    // The analysis the window keeps, its prediction cache among it.
    const core::chain::preview::Analysis& x = *a.analysis;
    const core::chain::preview::Analysis& y = *b.analysis;
    EXPECT_TRUE(y.plan == x.plan) << c.name;
    EXPECT_TRUE(y.report == x.report) << c.name;
    EXPECT_EQ(y.input_lufs, x.input_lufs) << c.name;
    EXPECT_EQ(test::waveform_difference(y.waveform, x.waveform), "") << c.name;
    EXPECT_EQ(y.selection, x.selection) << c.name;
    EXPECT_EQ(y.mix_spectrum, x.mix_spectrum) << c.name;
    EXPECT_EQ(y.matching, x.matching) << c.name;
    EXPECT_EQ(std::tie(y.frames, y.channels, y.sample_rate, y.hop, y.latency_pre, y.limiter_latency),
              std::tie(x.frames, x.channels, x.sample_rate, x.hop, x.latency_pre, x.limiter_latency))
        << c.name;
    EXPECT_EQ(y.checkpoints.limiter_states.size(), x.checkpoints.limiter_states.size()) << c.name;
    ASSERT_TRUE(x.trace.has_value()) << c.name;
    ASSERT_TRUE(y.trace.has_value()) << c.name;
    EXPECT_TRUE(y.trace->channels == x.trace->channels) << c.name;
    EXPECT_TRUE(y.trace->trace == x.trace->trace) << c.name;
    EXPECT_EQ(y.trace->gain_db, x.trace->gain_db) << c.name;
    EXPECT_EQ(y.trace->measured, x.trace->measured) << c.name;
    EXPECT_EQ(y.trace->band_energy, x.trace->band_energy) << c.name;

    // What the window shows of the source and the master.
    EXPECT_EQ(test::measurement_difference(b.sketch->measurement, a.sketch->measurement), "") << c.name;
    EXPECT_EQ(test::waveform_difference(*b.sketch->waveform, *a.sketch->waveform), "") << c.name;
    EXPECT_EQ(b.sketch->read_hash, a.sketch->read_hash) << c.name;
    EXPECT_EQ(b.source_peaks, a.source_peaks) << c.name;
    EXPECT_EQ(b.selection, a.selection) << c.name;
    EXPECT_TRUE(b.master_wave->plan == a.master_wave->plan) << c.name;
    EXPECT_EQ(b.master_wave->master_lufs, a.master_wave->master_lufs) << c.name;
    EXPECT_EQ(test::waveform_difference(*b.master_wave->waveform, *a.master_wave->waveform), "") << c.name;
    EXPECT_TRUE(*b.master_wave->meter == *a.master_wave->meter) << c.name;

    // The export: its figures and every file's bytes.
    EXPECT_EQ(floats.report.lufs, whole.report.lufs) << c.name;
    EXPECT_EQ(floats.report.gain_db, whole.report.gain_db) << c.name;
    EXPECT_EQ(floats.report.true_peak_dbtp, whole.report.true_peak_dbtp) << c.name;
    EXPECT_EQ(b.exported_lufs, a.exported_lufs) << c.name;
    EXPECT_EQ(whole.files.size(), c.mp3 ? 5u : 4u) << c.name;
    EXPECT_EQ(floats.report.mp3_report.has_value(), c.mp3) << c.name;
    EXPECT_TRUE(floats.files == whole.files) << c.name;
  }
}

// What the window shows of a master made from floats (its meter, waveform
// and loudness, measured as the analysis hands the master on) is what it
// shows of the master made whole, also where the analysis is made again
// with the clipper (a target the limiter alone misses) and the master is
// handed on only once.
TEST(WindowFloats, TheMasterShownIsTheWholeMastersAlsoWhenAnalysedAgain) {
  const core::AudioBuffer mix = test::music_like(44100.0, 5.3, 0.35, 31, 2);
  core::FloatSource source{{}, mix.sample_rate};
  for (const auto& channel : mix.channels) source.channels.emplace_back(channel.begin(), channel.end());
  const core::chain::Target streaming =
      *engine::compose_target(engine::TargetMode{}, engine::Profile{engine::Profile::streaming}, nullptr);
  core::chain::Target loud = streaming;
  loud.lufs_i = -5.0;
  loud.clip_when_needed = true;
  for (const auto& [name, target] : {std::pair{"streaming", streaming}, std::pair{"loud, analysed again", loud}}) {
    auto [master, whole] = engine::analyse_consuming(core::widened(source), target, false);
    const auto [shown, analysis] = engine::analyse_floats(source, target);
    EXPECT_TRUE(analysis.plan == whole.plan) << name;
    EXPECT_TRUE(shown.meter == engine::meter(master)) << name;
    EXPECT_EQ(test::waveform_difference(shown.waveform, core::analysis::waveform(master)), "") << name;
    EXPECT_EQ(shown.lufs, engine::master_lufs(master)) << name;
    if (target.clip_when_needed) EXPECT_TRUE(analysis.plan.clipper.has_value()) << name << ": not analysed again";
  }
}

// The cache a make from floats writes out as it goes (the program's folder
// set) is the one it holds without the folder: the same predictions to the
// bit, nothing left with a name, none of it held. A writer that fails in
// the signal or in the trace leaves the held cache, as without one.
TEST(WindowFloats, TheCacheWrittenOutAsItIsMadeIsTheHeldOne) {
  using core::chain::preview::CacheWriter;
  const core::AudioBuffer mix = test::music_like(48000.0, 4.5, 0.35, 29, 2);
  std::optional<core::FloatSource> source = core::FloatSource{{}, mix.sample_rate};
  for (const auto& channel : mix.channels) source->channels.emplace_back(channel.begin(), channel.end());
  const core::chain::Target target =
      *engine::compose_target(engine::TargetMode{}, engine::Profile{engine::Profile::streaming}, nullptr);
  const auto made = [&](const CacheWriter* writer) {
    auto [shown, analysis] = engine::analyse_floats(*source, target);
    engine::add_prediction_cache(analysis, *source, 2, writer);
    return std::move(analysis);
  };
  const core::chain::preview::Analysis held = made(nullptr);
  ASSERT_TRUE(held.trace && !held.trace->stored && !held.trace->trace.empty());
  const auto same_predictions = [&](const core::chain::preview::Analysis& a, const char* what) {
    for (const double gain : {-3.0, 0.0, 1.5, 4.0, 9.0}) {
      const double g = held.trace->gain_db + gain;
      const double ceiling = held.plan.target.ceiling_dbtp, lookahead = held.plan.lookahead_ms;
      EXPECT_EQ(a.trace->predict(ceiling, lookahead, 48000.0, g), held.trace->predict(ceiling, lookahead, 48000.0, g))
          << what << " at " << g;
    }
    EXPECT_EQ(a.trace->band_energy, held.trace->band_energy) << what;
    EXPECT_EQ(a.trace->measured, held.trace->measured) << what;
  };

  {
    const test::PredictionFolder folder;
    const std::optional<CacheWriter> writer = engine::prediction_writer(2, source->len());
    ASSERT_TRUE(writer);
    const core::chain::preview::Analysis stored = made(&*writer);
    ASSERT_TRUE(stored.trace && stored.trace->stored);
    EXPECT_EQ(stored.cache_bytes(), 0u);
    EXPECT_EQ(stored.trace->trace.capacity(), 0u) << "the trace's memory is given back";
    EXPECT_TRUE(stored.trace->channels.empty());
    same_predictions(stored, "stored");
    EXPECT_TRUE(std::filesystem::is_empty(folder.dir.path)) << "a cache has a name";
  }

  // Writers that fail at their n-th signal write, or at the trace.
  for (const int fail_at : {0, 3, -1}) {
    const test::PredictionFolder folder;
    const std::optional<CacheWriter> real = engine::prediction_writer(2, source->len());
    ASSERT_TRUE(real);
    int writes = 0;
    CacheWriter failing = *real;
    failing.signal = [&](std::size_t c, std::size_t from, std::span<const float> values) {
      return writes++ != fail_at && real->signal(c, from, values);
    };
    if (fail_at < 0) failing.trace = [](std::size_t, std::span<const float>) { return false; };
    const core::chain::preview::Analysis kept = made(&failing);
    ASSERT_TRUE(kept.trace) << fail_at;
    EXPECT_FALSE(kept.trace->stored) << fail_at;
    EXPECT_TRUE(kept.trace->channels == held.trace->channels) << fail_at;
    EXPECT_TRUE(kept.trace->trace == held.trace->trace) << fail_at;
    same_predictions(kept, "after a failed write");
  }
}

}  // namespace
}  // namespace tarvik::app::window_floats_test
