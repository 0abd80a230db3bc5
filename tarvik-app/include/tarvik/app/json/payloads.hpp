#pragma once
// The JSON forms of the page records: one compact object per record, its
// keys in field order, every key written (absent values as null). Use
// `json::to_json(record)` for the text of one record, or `json::write` to
// place it inside another value.
#include "tarvik/app/engine/meter.hpp"
#include "tarvik/app/runtime/json_writer.hpp"
#include "tarvik/app/model/payload.hpp"
#include "tarvik/app/model/track_entry.hpp"

namespace tarvik::app::json {

// "queued", "reading", "analysing", "done" or "failed".
void write(Writer& w, model::TrackState state);
// hop_s, window_s, frames, momentary_lufs, true_peak_dbtp.
void write(Writer& w, const engine::Meter& meter);

// The cover's bytes as an array of integers, from the text kept with them.
void write(Writer& w, const model::CoverBytes& cover);
void write(Writer& w, const model::ControlsJson& controls);
void write(Writer& w, const model::MatchJson& match);
void write(Writer& w, const model::SpectrumJson& spectrum);
void write(Writer& w, const model::ReleaseJson& timings);
void write(Writer& w, const model::TrackJson& track);
void write(Writer& w, const model::FlaggedJson& flagged);
void write(Writer& w, const model::ReleasePanel& release);
void write(Writer& w, const model::MetadataJson& metadata);
void write(Writer& w, const model::WaveformJson& peaks);
void write(Writer& w, const model::WaveformsJson& waveforms);
void write(Writer& w, const model::TrackPeaksJson& peaks);
void write(Writer& w, const model::ExportProgress& progress);
void write(Writer& w, const model::ExportDone& done);
void write(Writer& w, const model::VerifyJson& verify);
void write(Writer& w, const model::StopReading& stop);
void write(Writer& w, const model::PlannedExport& planned);
void write(Writer& w, const model::PreviewSideMeasure& side);
void write(Writer& w, const model::PreviewMeasureJson& measure);
void write(Writer& w, const model::JobsJson& jobs);
void write(Writer& w, const model::AboutJson& about);

}  // namespace tarvik::app::json
