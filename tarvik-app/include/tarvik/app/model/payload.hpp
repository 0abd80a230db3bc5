#pragma once
// Records exchanged with the pages: members of the readout, event payloads,
// reply bodies and the records read from command arguments. Plain values;
// their JSON forms are written by tarvik/app/json/payloads.hpp and the three
// argument records are read by tarvik/app/json/readers.hpp.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarvik/app/model/cover_bytes.hpp"
#include "tarvik/app/engine/meter.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/app/model/track_entry.hpp"

namespace tarvik::app::model {

// The five control offsets; the `controls` argument of "apply" and the
// readout key `controls`. Same fields as the engine's controls.
using ControlsJson = engine::Controls;

// The release's metadata as the person entered it (untrimmed) and its cover.
struct MetadataJson {
  std::string album;
  std::string album_artist;
  std::string year;
  std::string genre;
  std::string label;
  std::string catalogue;
  std::string cover_name;            // the cover file's name
  std::string cover_mime;            // "image/jpeg" or "image/png"; empty without a cover
  CoverBytes cover;                  // the whole image, shared; empty without a cover
};

// How long the steps of the last apply of the controls took, seconds.
struct ReleaseJson {
  double replan_s = 0.0;
  double read_s = 0.0;
  double refine_s = 0.0;
  double render_s = 0.0;
  double preview_s = 0.0;
  double pack_s = 0.0;
  double total_s = 0.0;
};

// What an export of the release would write and skip.
struct PlannedExport {
  std::vector<std::string> names;    // every file, track by track, then the cover and the report
  std::vector<std::string> skipped;  // every delivery not written, in words
};

// The focused track's reference match; per-band arrays hold the 30
// third-octave bands in order.
struct MatchJson {
  std::vector<double> centres_hz;
  std::vector<double> edges_hz;        // the 31 band edges
  std::vector<double> mix_db;
  std::vector<double> reference_db;
  std::vector<double> raw_db;
  std::vector<double> curve_db;        // the limited curve
  std::vector<std::string> binds;      // "-", "boost" or "cut" per band
  std::vector<double> applied_db;      // the curve at the match amount
  std::vector<double> grid_hz;         // where the realised response is given
  std::vector<double> realised_db;
  std::vector<double> predicted_db;
  std::vector<double> gains_db;        // the filter gains
  std::vector<double> group_edges_hz;  // low|mid and mid|high
  double residual_db = 0.0;
  double amount = 0.0;
  std::string mix_region;              // "drop", "drop9" or "whole"
  double mix_region_s = 0.0;
  std::string reference_region;
  double reference_region_s = 0.0;
  std::string region_words;
  std::vector<std::string> lines;      // the match report
};

// The focused track's third-octave spectrum.
struct SpectrumJson {
  std::vector<double> centres_hz;
  std::vector<double> mix_db;  // each band's share of the total power, dB
};

// One row of the readout's track list.
struct TrackJson {
  std::uint64_t index = 0;
  std::string display;
  std::filesystem::path path;
  std::string export_base;
  TrackState state = TrackState::queued;
  bool analysed = false;
  std::optional<double> landed_lufs;
  std::optional<double> export_gain_db;
  std::optional<double> predicted_lufs;
  std::optional<double> delta_db;        // landing minus the release level
  std::optional<bool> within_promise;    // delta within 0.3 dB
  bool provisional = false;
  bool clipper_used = false;
  std::string adjustments;
  std::optional<std::string> error;
  std::string stage;                     // empty unless analysing
  std::optional<double> fraction;        // progress of that stage
  std::uint16_t pass = 0;                // limiter passes so far
  std::optional<double> seconds;         // since its job started, while it runs
  std::optional<std::string> route;      // "reading the file" while read
  std::optional<std::string> clips;      // the source's clipping note
  std::optional<std::string> title;
  std::string title_suggestion;
  std::optional<std::string> artist;
  std::optional<std::string> isrc;
  // The values of the list's columns that have one of their own, each under
  // its column's field, in the columns' order (none today).
  std::vector<std::pair<std::string, std::optional<double>>> column_values;
};

// One row of the readout's list of files not added.
struct FlaggedJson {
  std::uint64_t index = 0;
  std::string display;
  std::filesystem::path path;
  std::string words;
};

// The release as a whole.
struct ReleasePanel {
  std::uint64_t tracks = 0;
  std::uint64_t analysed = 0;
  double asked_lufs = 0.0;
  double target_lufs = 0.0;
  std::string sentence;
  std::optional<double> spread_db;  // loudest minus quietest landing
  double acceptance_db = 1.0;
  bool holds = false;
  bool moved = false;
  bool nothing_holds = false;
  std::uint64_t missed_promise = 0;
  std::uint64_t unpredicted = 0;
  std::uint64_t provisional = 0;
  bool scanning = false;
  std::uint64_t carried_adjustments = 0;
  std::optional<std::string> cover_named;
  std::string folder;
  bool folder_edited = false;
  std::vector<std::string> colliding_names;
  std::uint64_t untitled = 0;
  std::uint64_t cached = 0;
  double cache_mb = 0.0;
  double cache_budget_mb = 0.0;
};

// Minimum and maximum peaks of one audio, per channel one [min, max] pair of
// 32-bit floats per group of `frames_per_bin` frames.
struct WaveformJson {
  std::uint64_t frames = 0;
  std::uint64_t bins = 0;            // pairs per channel
  std::uint64_t frames_per_bin = 0;
  std::vector<std::vector<std::pair<float, float>>> channels;
};

// The payload of "waveforms": the focused track's peaks and meters. The
// meters are shared with the track entries; null ones are written as null.
struct WaveformsJson {
  std::uint64_t frames = 0;
  WaveformJson source;
  std::optional<WaveformJson> master;
  std::string master_target;
  std::shared_ptr<const engine::Meter> master_meter;
  std::shared_ptr<const engine::Meter> source_meter;
};

// The payload of "track_peaks".
struct TrackPeaksJson {
  std::uint64_t index = 0;
  std::filesystem::path path;
  std::string kind;  // "source" or "master"
  WaveformJson peaks;
};

// The payload of "export-progress": one step of one track's export.
struct ExportProgress {
  std::string kind;                // "stage", "cover", "file" or "track"
  std::string stage;               // the step in words
  std::optional<std::string> row;  // always absent
  std::uint64_t index = 0;
  std::uint64_t total = 0;
  std::string name;
  bool done = false;
};

// The payload of "export-done", sent once when a release export ends.
struct ExportDone {
  bool ok = false;
  std::optional<std::string> error;
  std::vector<std::string> written;
  std::vector<std::string> skipped;
  std::vector<std::string> notes;
  std::vector<std::string> engine_notes;
  std::optional<std::string> mp3;
  double seconds = 0.0;
  std::string target_line;
  std::string landing;
  std::string folder;  // empty unless the export succeeded
};

// The reply of "verify".
struct VerifyJson {
  bool identical = false;
  double max_abs_diff = 0.0;
  std::optional<double> max_diff_dbfs;  // absent when identical
  std::uint64_t frames = 0;
  double seconds = 0.0;
  bool plan_is_the_analysis = false;
};

// The reply of "stop_release".
struct StopReading {
  std::uint64_t running = 0;
  std::uint64_t queued = 0;
  std::uint64_t made = 0;
};

// One side of a measured preview.
struct PreviewSideMeasure {
  double gain_db = 0.0;
  std::optional<double> lufs_i;
  std::array<double, 3> band_rms_db{};    // low, mid, high
  std::array<double, 3> band_share_db{};
  std::optional<double> played_lufs_i;    // with gain_db applied
  std::array<double, 3> played_band_rms_db{};
};

// The reply of "measure_preview".
struct PreviewMeasureJson {
  std::string target_line;
  bool attenuate = false;
  std::uint64_t frames = 0;
  double sample_rate = 0.0;
  std::optional<std::array<double, 3>> band_gain_db;
  double master_sum_sq = 0.0;
  PreviewSideMeasure input;
  PreviewSideMeasure master;
};

// The reply of "get_jobs".
struct JobsJson {
  std::optional<std::uint64_t> setting;  // the stored count
  std::uint64_t default_ = 0;            // "default": the machine's rule (the name is a C++ keyword)
  std::uint64_t cores = 0;               // logical cores; 0 when unknown
  std::uint64_t by_cores = 0;
  std::uint64_t memory = 0;              // tracks the memory allows
  std::uint64_t share = 30;              // percent of the cores the rule uses
  std::optional<std::uint64_t> env;      // the TARVIK_JOBS pin
};

// The reply of "about_info".
struct AboutJson {
  std::string version;
  std::string build;
};

// The `request` argument of "export_release"; only read.
struct ExportJson {
  std::string dir;
  std::vector<std::string> rows;        // "16-44.1", "24-44.1", "24-48"
  std::vector<std::string> containers;  // "wav", "aiff", "flac"
  bool mp3 = false;
  bool overwrite = false;
};

}  // namespace tarvik::app::model
