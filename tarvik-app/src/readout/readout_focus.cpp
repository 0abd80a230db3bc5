/*
 * Rebuilds the part of a Readout that describes the focused track. fill_focused first empties
 * those keys, then lays values over them in a fixed order: the model-wide target, the session's
 * file and controls, and last the figures of the current replan. Later steps overwrite earlier
 * ones, as with the target lines and the band gains, so the order decides what is shown. Without a
 * session it stops after the track entry's own adjustments; without a replan the plan, verdict and
 * master loudness keys stay empty.
 */
#include "tarvik/app/readout/readout_focus.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "tarvik/app/engine/target_words.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/app/engine/verdict.hpp"
#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/core/path_text.hpp"

namespace tarvik::app::readout {

namespace {

using core::chain::Target;
using core::chain::preview::Analysis;
using core::chain::preview::Replan;

const char* region_word(core::chain::SpectrumRegion region) {
  switch (region) {
    case core::chain::SpectrumRegion::Drop: return "drop";
    case core::chain::SpectrumRegion::DropWidened: return "drop9";
    case core::chain::SpectrumRegion::Whole: return "whole";
  }
  // Reached when the value matches no case, so the function returns a valid word even then.
  return "whole";
}

// Copies a fixed-size array into a vector, the form the JSON structs hold; N is deduced, so arrays
// of different lengths share this one helper.
template <std::size_t N>
std::vector<double> values(const std::array<double, N>& a) {
  return {a.begin(), a.end()};
}

// Flattens the matching data into plain vectors and words. The binds and the regions go out as
// text, so their enum values never reach the record.
model::MatchJson match_json(const core::chain::MatchData& m) {
  model::MatchJson j;
  j.centres_hz = values(m.centres_hz);
  j.edges_hz = values(m.edges_hz);
  j.mix_db = values(m.mix_db);
  j.reference_db = values(m.reference_db);
  j.raw_db = values(m.raw_db);
  j.curve_db = values(m.curve_db);
  j.binds.reserve(m.binds.size());
  for (const core::chain::Bind b : m.binds) j.binds.emplace_back(core::chain::bind_word(b));
  j.applied_db = values(m.applied_db);
  j.grid_hz = m.grid_hz;
  j.realised_db = m.realised_db;
  j.predicted_db = values(m.predicted_db);
  j.gains_db = values(m.gains_db);
  j.group_edges_hz = values(m.group_edges_hz);
  j.residual_db = m.residual_db;
  j.amount = m.amount;
  j.mix_region = region_word(m.mix_region.region);
  j.mix_region_s = m.mix_region.selected_s;
  j.reference_region = region_word(m.reference_region.region);
  j.reference_region_s = m.reference_region.selected_s;
  j.region_words = engine::match_region_words(m.mix_region, m.reference_region);
  j.lines = m.lines();
  return j;
}

// The preview's level match: the louder side is turned down to the other.
std::array<double, 2> ab_gain(const model::Model& model, const Analysis& master, const Replan* replan) {
  // No gain on either side unless both loudnesses exist and are finite and the model asks for
  // attenuation. An infinite loudness would otherwise turn into an infinite gain below.
  if (!replan || !master.input_lufs || !std::isfinite(*master.input_lufs) || !model.attenuate ||
      !std::isfinite(replan->predicted_lufs))
    return {0.0, 0.0};
  const double i = *master.input_lufs;
  const double p = replan->predicted_lufs;
  // The first gain is for the input, the second for the master, and neither is ever above zero.
  // Input -18 and prediction -12 give {0, -6}; input -10 and prediction -12 give {-2, 0}.
  if (p >= i) return {0.0, i - p};
  return {p - i, 0.0};
}

// Null when nothing is focused or when the index lies past the end of the track list, so callers
// must test the pointer before using it.
const model::TrackEntry* focused_entry(const model::Model& model) {
  if (!model.focused || *model.focused >= model.tracks.size()) return nullptr;
  return &model.tracks[*model.focused];
}

// An exported loudness first, then a measured master of this very plan,
// else the prediction.
void master_loudness(const model::TrackEntry* entry, const Replan& replan, Readout& out) {
  // master_measured is set in each branch together with the loudness, so a reader can tell a
  // measured figure from a predicted one. A master wave made with a different plan is passed over,
  // since its loudness belongs to other settings.
  if (entry && entry->exported_lufs) {
    out.master_lufs = entry->exported_lufs;
    out.master_measured = true;
  } else if (entry && entry->master_wave && entry->master_wave->plan == replan.plan &&
             entry->master_wave->master_lufs) {
    out.master_lufs = entry->master_wave->master_lufs;
    out.master_measured = true;
  } else {
    out.master_lufs = replan.predicted_lufs;
    out.master_measured = false;
  }
}

// Every key of the focused track at its empty value, whatever the record
// held before.
void clear_focused(Readout& out) {
  // A new focused-track key must be emptied here as well. The fill steps skip whatever they have
  // no value for, so a key left out would keep the figure of the track shown before.
  out.has_master = false;
  out.adjustments.clear();
  out.adjustments_moved = false;
  out.base_lufs = 0.0;
  out.target_source.clear();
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
  // Not an empty value but a fixed sentence; no later step here changes it, and clipper_used says
  // whether it applies.
  out.clipper_used_words = clipper_used_sentence;
  out.target_line.clear();
  out.target_words.clear();
  out.pending_target_line.clear();
  out.replanning = false;
  out.controls = model::ControlsJson{};
  out.base_amount = 0.0;
  out.match_control = false;
  out.match.reset();
  out.spectrum.reset();
  out.fader_range = {0.0, 0.0};
  out.fader_reach_lufs.reset();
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

// What the target lines are written with.
struct TargetWording {
  std::optional<engine::Profile> profile;
  engine::TargetMode mode;
  std::optional<std::string> reference_name;

  // The view points into reference_name, so it must not outlive this struct or a change to that
  // member.
  std::optional<std::string_view> reference() const {
    return reference_name ? std::optional<std::string_view>(*reference_name) : std::nullopt;
  }
  // Writes the short line and the fuller words from the same target, so the two cannot disagree.
  // Each later call replaces both, and the last caller wins.
  void describe(const Target& target, Readout& out) const {
    out.target_line = engine::describe_target(target, profile);
    out.target_words = engine::describe_target_words(target, mode, profile, reference());
  }
};

// The keys every state has: the profile, the mode, the reference and the
// base target's lines.
void fill_target(const model::Model& model, const TargetWording& wording, const std::optional<Target>& base, Readout& out) {
  out.profile = wording.profile ? std::string(wording.profile->name()) : std::string();
  out.target_mode = std::string(wording.mode.name());
  out.tone_words = wording.mode.value == engine::TargetMode::profile ? "the profile's balance with your changes"
                                                                     : "the reference's balance with your changes";
  out.reference = model.reference ? std::optional<std::string>(core::display_path(model.reference->path()))
                                  : std::nullopt;
  // Without a profile this names the reference in "reference" mode and is
  // empty in the two modes that need one.
  out.target_source = engine::describe_target_source(wording.mode, wording.profile, wording.reference());
  out.attenuate_master = model.attenuate;
  // Without a base target the lines and figures keep the empty values clear_focused gave them.
  if (base) {
    wording.describe(*base, out);
    out.target_lufs = base->lufs_i;
    out.target_ceiling_dbtp = base->ceiling_dbtp;
  }
}

// The loaded file's facts.
void fill_file(const engine::Loaded& held, Readout& out) {
  out.file = core::display_path(held.path);
  out.sample_rate = held.sample_rate;
  out.channels = held.channels;
  out.frames = held.total_frames;
  out.source_bits = held.source_bits;
  out.input_lufs = held.measurement.lufs_i;
  out.input_dbtp = held.measurement.true_peak_dbtp;
  // The spectrum is optional in the measurement; the band centres come from the analysis code and
  // are paired with the shares by position.
  if (const auto& spectrum = held.measurement.spectrum) {
    out.spectrum = model::SpectrumJson{values(core::analysis::centres_hz()), values(spectrum->shares_db)};
  }
}

// The session's file, controls and master, and the lines of the target its
// controls ask for. With one track its controls are the release's: the
// target lines follow them; with more, each track moves away from the one
// base target.
void fill_session(const model::Model& model, const model::Session& session, const TargetWording& wording,
                  const std::optional<Target>& base, Readout& out) {
  // Also true for an empty track list.
  const bool single = model.tracks.size() <= 1;
  const Replan* replan = session.replan.get();
  const Analysis* master = session.analysis.get();
  // Applies while no replan exists: the lines then show the target the moved controls ask for.
  // Once there is a replan, its own target is described further down instead.
  if (!replan && single && base && session.controls.moved())
    wording.describe(engine::controls_target(*base, session.controls), out);
  out.has_master = master != nullptr;
  // Whether the adjustments are worded for a matched tone follows the base target, or the
  // session's own target when there is no base.
  const bool tone = base ? base->match_reference.has_value() : session.target.match_reference.has_value();
  out.adjustments = session.controls.describe_for(tone);
  out.adjustments_moved = session.controls.moved();
  out.base_lufs = session.target.lufs_i;

  if (replan) {
    wording.describe(replan->plan.target, out);
    // The replan may lag behind the controls. What they ask for now is worked out afresh and
    // compared with the target the plan was made for; if the two differ, the main lines keep
    // describing the existing plan while the pending line names the new request.
    const Target requested = engine::controls_target(session.target, session.controls);
    if (!engine::same_request(requested, replan->plan.target)) {
      out.pending_target_line = engine::describe_target(requested, wording.profile);
      out.replanning = true;
    }
  }

  // The source may be absent while the session exists; the file keys then stay empty.
  if (const engine::Loaded* held = session.loaded.get()) fill_file(*held, out);
  out.controls = session.controls;
  // The amount and the match switch come from the session's target before the controls are
  // applied, so they give the starting point and not the adjusted value.
  out.base_amount = session.target.match_amount;
  out.match_control = session.target.match_reference.has_value();
  const auto [lowest, highest] = engine::fader_range(session.target, wording.profile);
  out.fader_range = {lowest, highest};
  out.fader_reach_lufs = engine::fader_reach_lufs(session.target, wording.profile);
  out.selection = {session.selection.first, session.selection.second};

  if (master) {
    // The analysis's band gains are a first value; fill_plan replaces them when the replanned
    // chain has a multiband stage.
    out.band_gain_db = master->report.band_gains_db;
    out.ab_gain_db = ab_gain(model, *master, replan);
  }
}

// The replanned figures: the plan, its prediction and verdict.
void fill_plan(const Replan& replan, const model::TrackEntry* entry, Readout& out) {
  // Must run after fill_session, since it overwrites the band gains set there.
  const core::chain::Plan& plan = replan.plan;
  if (replan.matching) out.match = match_json(*replan.matching);
  out.plan_gain_db = plan.gain_db;
  out.plan_target_lufs = plan.target.lufs_i;
  out.plan_ceiling_dbtp = plan.target.ceiling_dbtp;
  out.predicted_lufs = replan.predicted_lufs;
  // Permission to clip is not enough: the plan must also hold a clipper.
  out.clipper_used = plan.target.clip_when_needed && plan.clipper.has_value();
  out.reached = replan.reached;
  out.provisional = replan.provisional;
  out.verdict = engine::verdict(replan);
  if (plan.multiband) out.band_gain_db = plan.multiband->gains_db;
  master_loudness(entry, replan, out);
}

}  // namespace

// Clearing comes first and the plan last. The model is read and never changed, so each call gives
// a full record for its current state.
void fill_focused(const model::Model& model, Readout& out) {
  clear_focused(out);
  const TargetWording wording{model.profile, model.target_mode, model.reference_name()};
  const auto base_result = model.target_base();
  // A failed base target is treated as no base: its error is dropped here and the steps below
  // leave out what depends on it.
  const std::optional<Target> base = base_result ? std::optional<Target>(*base_result) : std::nullopt;
  fill_target(model, wording, base, out);
  const model::TrackEntry* entry = focused_entry(model);

  // With no session open, the controls stored on the track entry stand in for the session's, and
  // with at most one track they also move the target lines.
  if (!model.session) {
    if (entry) {
      out.adjustments = entry->controls.describe_for(base && base->match_reference.has_value());
      out.adjustments_moved = entry->controls.moved();
      if (model.tracks.size() <= 1 && entry->controls.moved() && base)
        wording.describe(engine::controls_target(*base, entry->controls), out);
    }
    return;
  }
  fill_session(model, *model.session, wording, base, out);
  if (const Replan* replan = model.session->replan.get()) fill_plan(*replan, entry, out);
}

}  // namespace tarvik::app::readout
