/*
 * Turns the application's model structs into JSON text by appending to the caller's Writer. Each
 * struct overload opens an object, emits key and value pairs in the order of its calls, then
 * closes the object, and nothing is handed back but the longer buffer. Begin and end calls must
 * stay paired, because the Writer methods keep one flag and no record of nesting depth. Payloads
 * that can grow very long first estimate their text and reserve room, which saves repeated copying
 * and has no effect on the text itself.
 */
#include "tarvik/app/json/payloads.hpp"

namespace tarvik::app::json {

// The state goes out as its word, not as its number, so reordering the enumerators does not change
// the JSON. Changing a word in state_word does.
void write(Writer& w, model::TrackState state) { w.string(model::state_word(state)); }

// Room for the big payloads: a 32-bit float is at most 15 characters with
// its comma ("-1.2345678e-38,"), a pair 32.
constexpr std::size_t float_text_room = 15;

void write(Writer& w, const engine::Meter& meter) {
  // Fifteen characters for each value of both lists, plus 128 for braces, keys and the three
  // single fields. With 1000 values in each list this asks for 15 * 2000 + 128 = 30128. It is an
  // estimate and not a limit: the buffer still grows by itself when the text turns out longer, at
  // the cost of a copy.
  w.reserve_more(float_text_room * (meter.momentary_lufs.size() + meter.true_peak_dbtp.size()) + 128);
  w.begin_object();
  field(w, "hop_s", meter.hop_s);
  field(w, "window_s", meter.window_s);
  field(w, "frames", meter.frames);
  field(w, "momentary_lufs", meter.momentary_lufs);
  field(w, "true_peak_dbtp", meter.true_peak_dbtp);
  w.end_object();
}

// The five keys are the ones read_controls looks up, so a key renamed here has to be renamed there
// too. That reader insists on the first four and lets amount be absent.
void write(Writer& w, const model::ControlsJson& controls) {
  w.begin_object();
  field(w, "loudness_db", controls.loudness_db);
  field(w, "low_db", controls.low_db);
  field(w, "mid_db", controls.mid_db);
  field(w, "high_db", controls.high_db);
  field(w, "amount", controls.amount);
  w.end_object();
}

// No field stands under a condition here, so the whole match is handed to the Writer on each call,
// whatever changed since the last one.
void write(Writer& w, const model::MatchJson& match) {
  w.begin_object();
  field(w, "centres_hz", match.centres_hz);
  field(w, "edges_hz", match.edges_hz);
  field(w, "mix_db", match.mix_db);
  field(w, "reference_db", match.reference_db);
  field(w, "raw_db", match.raw_db);
  field(w, "curve_db", match.curve_db);
  field(w, "binds", match.binds);
  field(w, "applied_db", match.applied_db);
  field(w, "grid_hz", match.grid_hz);
  field(w, "realised_db", match.realised_db);
  field(w, "predicted_db", match.predicted_db);
  field(w, "gains_db", match.gains_db);
  field(w, "group_edges_hz", match.group_edges_hz);
  field(w, "residual_db", match.residual_db);
  field(w, "amount", match.amount);
  field(w, "mix_region", match.mix_region);
  field(w, "mix_region_s", match.mix_region_s);
  field(w, "reference_region", match.reference_region);
  field(w, "reference_region_s", match.reference_region_s);
  field(w, "region_words", match.region_words);
  field(w, "lines", match.lines);
  w.end_object();
}

void write(Writer& w, const model::SpectrumJson& spectrum) {
  w.begin_object();
  field(w, "centres_hz", spectrum.centres_hz);
  field(w, "mix_db", spectrum.mix_db);
  w.end_object();
}

// The total is written as it was given; nothing here adds up the other timings or checks them
// against it.
void write(Writer& w, const model::ReleaseJson& timings) {
  w.begin_object();
  field(w, "replan_s", timings.replan_s);
  field(w, "read_s", timings.read_s);
  field(w, "refine_s", timings.refine_s);
  field(w, "render_s", timings.render_s);
  field(w, "preview_s", timings.preview_s);
  field(w, "pack_s", timings.pack_s);
  field(w, "total_s", timings.total_s);
  w.end_object();
}

void write(Writer& w, const model::TrackJson& track) {
  w.begin_object();
  field(w, "index", track.index);
  field(w, "display", track.display);
  field(w, "path", track.path);
  field(w, "export_base", track.export_base);
  field(w, "state", track.state);
  field(w, "analysed", track.analysed);
  field(w, "landed_lufs", track.landed_lufs);
  field(w, "export_gain_db", track.export_gain_db);
  field(w, "predicted_lufs", track.predicted_lufs);
  field(w, "delta_db", track.delta_db);
  field(w, "within_promise", track.within_promise);
  field(w, "provisional", track.provisional);
  field(w, "clipper_used", track.clipper_used);
  field(w, "adjustments", track.adjustments);
  field(w, "error", track.error);
  field(w, "stage", track.stage);
  field(w, "fraction", track.fraction);
  field(w, "pass", track.pass);
  field(w, "seconds", track.seconds);
  field(w, "route", track.route);
  field(w, "clips", track.clips);
  field(w, "title", track.title);
  field(w, "title_suggestion", track.title_suggestion);
  field(w, "artist", track.artist);
  field(w, "isrc", track.isrc);
  // The pairs become members of the same object, beside the fixed keys and not in an object of
  // their own. Nothing compares their names with the keys above, so a pair named "title" would
  // write that key twice: the names have to differ from the fixed ones. The loop must stay ahead
  // of end_object, or the pairs would land outside the braces.
  for (const auto& [name, value] : track.column_values) field(w, name, value);
  w.end_object();
}

void write(Writer& w, const model::FlaggedJson& flagged) {
  w.begin_object();
  field(w, "index", flagged.index);
  field(w, "display", flagged.display);
  field(w, "path", flagged.path);
  field(w, "words", flagged.words);
  w.end_object();
}

void write(Writer& w, const model::ReleasePanel& release) {
  w.begin_object();
  field(w, "tracks", release.tracks);
  field(w, "analysed", release.analysed);
  field(w, "asked_lufs", release.asked_lufs);
  field(w, "target_lufs", release.target_lufs);
  field(w, "sentence", release.sentence);
  field(w, "spread_db", release.spread_db);
  field(w, "acceptance_db", release.acceptance_db);
  field(w, "holds", release.holds);
  field(w, "moved", release.moved);
  field(w, "nothing_holds", release.nothing_holds);
  field(w, "missed_promise", release.missed_promise);
  field(w, "unpredicted", release.unpredicted);
  field(w, "provisional", release.provisional);
  field(w, "scanning", release.scanning);
  field(w, "carried_adjustments", release.carried_adjustments);
  field(w, "cover_named", release.cover_named);
  field(w, "folder", release.folder);
  field(w, "folder_edited", release.folder_edited);
  field(w, "colliding_names", release.colliding_names);
  field(w, "untitled", release.untitled);
  field(w, "cached", release.cached);
  field(w, "cache_mb", release.cache_mb);
  field(w, "cache_budget_mb", release.cache_budget_mb);
  w.end_object();
}

void write(Writer& w, const model::CoverBytes& cover) {
  // The view points into text that the cover keeps after making it once, or at a constant "[]" for
  // an empty cover. No copy is made here, and the view is good only while the cover's data lives,
  // which the reference covers for the length of this call.
  const std::string_view text = cover.json();
  // Room for what follows too: a full buffer grown by its closing brace
  // would copy the whole cover once more.
  w.reserve_more(text.size() + 4096);
  // The text is already a finished JSON array. Passing it to string instead would wrap it in
  // quotes and turn the array into one long string.
  w.raw(text);
}

// Writes the nine keys that read_metadata knows. Its last three, the cover's name, type and bytes,
// may be absent when read back, yet all nine are emitted here.
void write(Writer& w, const model::MetadataJson& metadata) {
  w.begin_object();
  field(w, "album", metadata.album);
  field(w, "album_artist", metadata.album_artist);
  field(w, "year", metadata.year);
  field(w, "genre", metadata.genre);
  field(w, "label", metadata.label);
  field(w, "catalogue", metadata.catalogue);
  field(w, "cover_name", metadata.cover_name);
  field(w, "cover_mime", metadata.cover_mime);
  // The image becomes an array of decimal numbers: the bytes 255 and 216 give [255,216], the form
  // that read_bytes accepts. It goes through the CoverBytes overload, so the text made for an
  // earlier write of the same cover is used again.
  field(w, "cover", metadata.cover);
  w.end_object();
}

void write(Writer& w, const model::WaveformJson& peaks) {
  std::size_t pairs = 0;
  // The lengths are added channel by channel, so channels of unequal length are still counted
  // right. With no channels the sum is 0 and only the fixed 128 characters are asked for.
  for (const auto& channel : peaks.channels) pairs += channel.size();
  // Allows 33 characters for each pair: two floats of 15 and three for brackets and comma, one
  // more than the longest pair needs. Two channels of 1000 pairs ask for 33 * 2000 + 128 = 66128.
  // The sum is taken before begin_object so that the buffer grows once, ahead of the text.
  w.reserve_more((2 * float_text_room + 3) * pairs + 128);
  w.begin_object();
  field(w, "frames", peaks.frames);
  field(w, "bins", peaks.bins);
  field(w, "frames_per_bin", peaks.frames_per_bin);
  field(w, "channels", peaks.channels);
  w.end_object();
}

// Nothing is reserved at this level: the WaveformJson and Meter overloads ask for their own room
// when a value of their type is reached.
void write(Writer& w, const model::WaveformsJson& waveforms) {
  w.begin_object();
  field(w, "frames", waveforms.frames);
  field(w, "source", waveforms.source);
  field(w, "master", waveforms.master);
  field(w, "master_target", waveforms.master_target);
  field(w, "master_meter", waveforms.master_meter);
  field(w, "source_meter", waveforms.source_meter);
  w.end_object();
}

void write(Writer& w, const model::TrackPeaksJson& peaks) {
  w.begin_object();
  field(w, "index", peaks.index);
  field(w, "path", peaks.path);
  field(w, "kind", peaks.kind);
  field(w, "peaks", peaks.peaks);
  w.end_object();
}

void write(Writer& w, const model::ExportProgress& progress) {
  w.begin_object();
  field(w, "kind", progress.kind);
  field(w, "stage", progress.stage);
  field(w, "row", progress.row);
  field(w, "index", progress.index);
  field(w, "total", progress.total);
  field(w, "name", progress.name);
  field(w, "done", progress.done);
  w.end_object();
}

void write(Writer& w, const model::ExportDone& done) {
  w.begin_object();
  field(w, "ok", done.ok);
  field(w, "error", done.error);
  field(w, "written", done.written);
  field(w, "skipped", done.skipped);
  field(w, "notes", done.notes);
  field(w, "engine_notes", done.engine_notes);
  field(w, "mp3", done.mp3);
  field(w, "seconds", done.seconds);
  field(w, "target_line", done.target_line);
  field(w, "landing", done.landing);
  field(w, "folder", done.folder);
  w.end_object();
}

void write(Writer& w, const model::VerifyJson& verify) {
  w.begin_object();
  field(w, "identical", verify.identical);
  field(w, "max_abs_diff", verify.max_abs_diff);
  // A difference of zero has no finite value in decibels. A number that is not finite leaves
  // Writer::number as null, so whoever reads this key must be ready for null.
  field(w, "max_diff_dbfs", verify.max_diff_dbfs);
  field(w, "frames", verify.frames);
  field(w, "seconds", verify.seconds);
  field(w, "plan_is_the_analysis", verify.plan_is_the_analysis);
  w.end_object();
}

void write(Writer& w, const model::StopReading& stop) {
  w.begin_object();
  field(w, "running", stop.running);
  field(w, "queued", stop.queued);
  field(w, "made", stop.made);
  w.end_object();
}

void write(Writer& w, const model::PlannedExport& planned) {
  w.begin_object();
  field(w, "names", planned.names);
  field(w, "skipped", planned.skipped);
  w.end_object();
}

void write(Writer& w, const model::PreviewSideMeasure& side) {
  w.begin_object();
  field(w, "gain_db", side.gain_db);
  field(w, "lufs_i", side.lufs_i);
  field(w, "band_rms_db", side.band_rms_db);
  field(w, "band_share_db", side.band_share_db);
  field(w, "played_lufs_i", side.played_lufs_i);
  field(w, "played_band_rms_db", side.played_band_rms_db);
  w.end_object();
}

void write(Writer& w, const model::PreviewMeasureJson& measure) {
  w.begin_object();
  field(w, "target_line", measure.target_line);
  field(w, "attenuate", measure.attenuate);
  field(w, "frames", measure.frames);
  field(w, "sample_rate", measure.sample_rate);
  field(w, "band_gain_db", measure.band_gain_db);
  field(w, "master_sum_sq", measure.master_sum_sq);
  field(w, "input", measure.input);
  field(w, "master", measure.master);
  w.end_object();
}

void write(Writer& w, const model::JobsJson& jobs) {
  w.begin_object();
  field(w, "setting", jobs.setting);
  // The member ends in an underscore because default is a C++ keyword; the JSON key is the bare
  // word.
  field(w, "default", jobs.default_);
  field(w, "cores", jobs.cores);
  field(w, "by_cores", jobs.by_cores);
  field(w, "memory", jobs.memory);
  field(w, "share", jobs.share);
  field(w, "env", jobs.env);
  w.end_object();
}

void write(Writer& w, const model::AboutJson& about) {
  w.begin_object();
  field(w, "version", about.version);
  field(w, "build", about.build);
  w.end_object();
}

}  // namespace tarvik::app::json
