/*
 * Puts the focused-track keys of a Readout at their empty values and takes nothing from the model,
 * so the result is the same whatever the record held before.
 */
#include "tarvik/app/readout_focus.hpp"

namespace tarvik::app {

void fill_focused(const Model&, Readout& out) {
  // Every key of the focused track at its empty value.
  out.has_master = false;
  out.adjustments.clear();
  out.adjustments_moved = false;
  out.base_lufs = 0.0;
  out.target_source.clear();
  // Reset leaves the key absent, which a reader can tell apart from a real zero.
  out.file.reset();
  out.sample_rate = 0.0;
  out.channels = 0;
  out.frames = 0;
  out.source_bits.reset();
  out.profile.clear();
  out.reference.reset();
  out.target_mode.clear();
  out.tone_words.clear();
  out.clipper_used = false;
  // A fixed sentence, present even while clipper_used is false.
  out.clipper_used_words = clipper_used_sentence;
  out.target_line.clear();
  out.target_words.clear();
  out.pending_target_line.clear();
  out.replanning = false;
  out.controls = ControlsJson{};
  out.base_amount = 0.0;
  out.match_control = false;
  out.match.reset();
  out.spectrum.reset();
  out.fader_range = {0.0, 0.0};
  out.fader_reach_lufs.reset();
  // The band range starts at 3.0, unlike the fader range, which is emptied to zeros.
  out.band_range_db = 3.0;
  out.selection = {0, 0};
  out.input_lufs.reset();
  out.input_dbtp.reset();
  out.plan_gain_db.reset();
  out.predicted_lufs.reset();
  out.master_lufs.reset();
  out.master_measured = false;
  out.plan_target_lufs.reset();
  out.plan_ceiling_dbtp.reset();
  out.target_lufs.reset();
  out.target_ceiling_dbtp.reset();
  out.reached.reset();
  out.verdict.clear();
  out.provisional = false;
  out.band_gain_db.reset();
  out.ab_gain_db = {0.0, 0.0};
  out.attenuate_master = false;
}

}  // namespace tarvik::app
