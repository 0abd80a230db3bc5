#pragma once
// The readout: the pages' single picture of the system, one record built
// from the model under its lock (`build_readout`) and written as one compact
// JSON object after the lock is released (tarvik/app/readout/readout_json.hpp).
//
// The fields are declared in the order of the JSON keys, 131 of them, but
// for the self-test's keys (`autotest` … `autotest_unflag`), which come from
// the environment as one record and are written between `error` and
// `tracks`. Their
// initial values are the empty forms a build starts from: null, empty text,
// 0, an empty array; a few keys of the focused track start at fixed values
// (`band_range_db` 3.0, `clipper_used_words` its sentence).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvik/app/model/model.hpp"
#include "tarvik/app/model/payload.hpp"
#include "tarvik/app/readout/track_columns.hpp"
#include "tarvik/app/runtime/self_test_env.hpp"

namespace tarvik::app::readout {

// The fixed text of `clipper_used_words`.
inline constexpr std::string_view clipper_used_sentence = "The clipper was used to reach the reference's loudness.";

struct Readout : runtime::SelfTestKeys {
  // Status.
  bool busy = false;
  std::string busy_what;
  double busy_seconds = 0.0;
  std::string busy_stage;
  std::optional<double> busy_fraction;
  std::uint16_t busy_pass = 0;
  bool has_master = false;
  // Activity: why a thing cannot be done, or what it would cost.
  std::string disabled_reason;
  std::string to_target_reason;
  std::string to_work_reason;
  std::string moves_reason;
  std::string busy_reason;
  std::string list_cost;
  std::string remove_cost;
  std::string target_cost;
  std::string state;  // "idle", "made", "making" or "exporting"
  // The focused track: target, file and controls.
  std::string adjustments;
  bool adjustments_moved = false;
  double base_lufs = 0.0;
  std::uint64_t seq = 0;
  std::string target_source;
  std::optional<std::string> file;
  double sample_rate = 0.0;
  std::uint64_t channels = 0;
  std::uint64_t frames = 0;
  std::optional<std::uint32_t> source_bits;
  std::string profile;
  std::optional<std::string> reference;
  std::string target_mode;
  std::string tone_words;
  bool clipper_used = false;
  std::string clipper_used_words{clipper_used_sentence};
  std::string target_line;
  std::string target_words;
  std::string pending_target_line;
  bool replanning = false;
  model::ControlsJson controls;
  double base_amount = 0.0;
  bool match_control = false;
  std::optional<model::MatchJson> match;
  std::optional<model::SpectrumJson> spectrum;
  std::array<double, 2> fader_range{};  // [lowest, highest] LUFS
  std::optional<double> fader_reach_lufs;
  double band_range_db = 3.0;
  std::array<std::uint64_t, 2> selection{};  // [start, end] frames
  // The focused track: measures and the plan.
  std::optional<double> input_lufs;
  std::optional<double> input_dbtp;
  std::optional<double> plan_gain_db;
  std::optional<double> predicted_lufs;
  std::optional<double> master_lufs;
  bool master_measured = false;
  std::optional<double> plan_target_lufs;
  std::optional<double> plan_ceiling_dbtp;
  std::optional<double> target_lufs;
  std::optional<double> target_ceiling_dbtp;
  std::optional<bool> reached;
  std::string verdict;
  bool provisional = false;
  std::optional<std::array<double, 3>> band_gain_db;  // low, mid, high
  std::array<double, 2> ab_gain_db{};                 // input side, master side
  bool attenuate_master = false;
  // Diagnostics.
  std::optional<double> analysis_seconds;
  std::optional<std::uint64_t> analysis_frames;
  std::optional<double> cache_mb;
  bool loading = false;
  std::uint64_t region_reads = 0;
  std::uint64_t file_reads = 0;
  std::uint64_t decodes = 0;
  std::uint64_t reference_reads = 0;
  double last_read_ms = 0.0;
  double last_render_ms = 0.0;
  double last_pack_ms = 0.0;
  std::string last_render_branch;
  double last_render_processed_s = 0.0;
  std::uint64_t preview_renders = 0;
  std::uint64_t applies = 0;
  std::uint64_t held_from = 0;
  std::uint64_t held_to = 0;
  double held_mb = 0.0;
  std::uint64_t held_tracks = 0;
  std::optional<model::ReleaseJson> last_release;
  bool exporting = false;
  std::optional<std::string> error;
  // Lists.
  std::vector<model::TrackJson> tracks;
  std::vector<model::FlaggedJson> flagged;
  std::vector<std::string> read_extensions;
  std::optional<std::uint64_t> focused;
  // The release, the queue and jobs.
  model::ReleasePanel release;
  bool making = false;
  std::uint64_t made = 0;
  std::uint64_t running = 0;
  std::uint64_t jobs = 0;
  std::string jobs_words;
  bool stop_requested = false;
  std::string queue_note;
  std::string add_note;
  double queue_seconds = 0.0;
  std::optional<double> queue_remaining_s;
  // Release metadata and cover.
  model::MetadataJson metadata;
  std::uint64_t cover_bytes = 0;
  std::optional<std::array<std::uint32_t, 2>> cover_size;  // [width, height] px
  std::vector<std::string> cover_warnings;
};

// The pages' picture of the system, built anew from `model` (the caller holds
// its lock; the model is not changed): the model copied, the self-test
// environment, the engine's counters and the running analyses' progress read
// now. Never fails.
Readout build_readout(const model::Model& model);
// One row per track, in list order, with the values of the list's columns
// (`track_column_table()`) that have their own.
std::vector<model::TrackJson> track_rows(const model::Model& model);
// The same with the columns of `columns`.
std::vector<model::TrackJson> track_rows(const model::Model& model, std::span<const TrackColumn> columns);
// The release as a whole: counts, landings against the release level,
// names and the prediction caches.
model::ReleasePanel release_panel(const model::Model& model);

// The readout's rows of the files not added, in order: each shows its path's
// last component, or the whole path when it has none ("/").
std::vector<model::FlaggedJson> flagged_rows(std::span<const model::FlaggedEntry> flagged);

}  // namespace tarvik::app::readout
