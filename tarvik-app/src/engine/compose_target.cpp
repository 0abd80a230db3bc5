/*
 * Chooses the target for a mode: the profile's preset alone, the reference's measurements alone,
 * or a blend of both for the remaining mode. Missing inputs and references that give no target
 * come back as errors in words.
 */
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/core/analysis/measure.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::engine {

using core::chain::Target;

core::Result<Target> compose_target(TargetMode mode, std::optional<Profile> profile,
                                    const core::analysis::Measurements* reference) {
  // The model refuses the profile modes without a profile; should one arrive
  // all the same, it gets the model's own sentence rather than a made-up
  // target.
  if (mode.value != TargetMode::reference && !profile) return core::fail("choose a profile for this target");
  if (mode.value == TargetMode::profile) return profile->preset();
  if (!reference) return core::fail("choose a reference track for this target");
  if (mode.value == TargetMode::reference) {
    auto t = Target::reference_mode(*reference);
    if (!t) return core::fail(core::text::format("reference: {}", t.error().message()));
    return *t;
  }
  // The profile is present here, since the first check refused its absence for every mode but the
  // reference one, which has already returned.
  const Target preset = profile->preset();
  // The reference target is derived under the preset's ceiling, the same one the blend carries
  // below.
  auto from = Target::from_reference(*reference, preset.ceiling_dbtp);
  if (!from) return core::fail(core::text::format("reference: {}", from.error().message()));
  Target t;
  t.band_share_db = from->band_share_db;
  t.match_reference = from->match_reference;
  t.lufs_i = from->lufs_i;
  t.match_amount = from->match_amount;
  t.share_estimator = from->share_estimator;
  t.low_band_width_db = preset.low_band_width_db;
  t.ceiling_dbtp = preset.ceiling_dbtp;
  t.shave_peaks = preset.shave_peaks;
  t.clip_peaks = preset.clip_peaks;
  // These three come from neither side: whatever the preset or the reference holds for them is
  // replaced by fixed values.
  t.top_ratio_db = std::nullopt;
  t.match_limit_scale = 1.0;
  t.clip_when_needed = false;
  return t;
}

}  // namespace tarvik::app::engine
