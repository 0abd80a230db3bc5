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
void write(Writer& w, TrackState state);
// hop_s, window_s, frames, momentary_lufs, true_peak_dbtp.
void write(Writer& w, const engine::Meter& meter);

// The cover's bytes as an array of integers, from the text kept with them.
void write(Writer& w, const CoverBytes& cover);
void write(Writer& w, const ControlsJson& controls);
void write(Writer& w, const MatchJson& match);
void write(Writer& w, const SpectrumJson& spectrum);
void write(Writer& w, const ReleaseJson& timings);
void write(Writer& w, const TrackJson& track);
void write(Writer& w, const FlaggedJson& flagged);
void write(Writer& w, const ReleasePanel& release);
void write(Writer& w, const MetadataJson& metadata);
void write(Writer& w, const WaveformJson& peaks);
void write(Writer& w, const WaveformsJson& waveforms);
void write(Writer& w, const TrackPeaksJson& peaks);
void write(Writer& w, const ExportProgress& progress);
void write(Writer& w, const ExportDone& done);
void write(Writer& w, const VerifyJson& verify);
void write(Writer& w, const StopReading& stop);
void write(Writer& w, const PlannedExport& planned);
void write(Writer& w, const PreviewSideMeasure& side);
void write(Writer& w, const PreviewMeasureJson& measure);
void write(Writer& w, const JobsJson& jobs);
void write(Writer& w, const AboutJson& about);

}  // namespace tarvik::app::json
