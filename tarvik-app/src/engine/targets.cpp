#include "tarvik/app/engine/targets.hpp"

#include <cmath>
#include <vector>

#include "tarvik/core/path_text.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::engine {

using core::chain::ShareEstimator;
using core::chain::Target;
namespace text = core::text;

namespace {

// Limits to [lo, hi]; a NaN value gives lo (min and max ignore NaN).
double clamp(double v, double lo, double hi) { return std::fmin(std::fmax(v, lo), hi); }

// The preset without its loudness, so that a target moved only by the
// loudness control still counts as the preset.
bool is_preset_but_loudness(const Target& target, Profile profile) {
  Target preset = profile.preset();
  preset.lufs_i = target.lufs_i;
  return preset == target;
}

}  // namespace

core::Result<Profile> Profile::parse(std::string_view text) {
  const auto table = profile_table();
  const auto found = find_profile(text, table);
  if (!found) return core::fail(profile_refusal(text, table));
  return Profile{static_cast<Value>(*found)};
}

// A value outside the table is read as the first profile, as it always was.
const ProfileEntry& Profile::entry() const {
  const auto table = profile_table();
  return static_cast<std::size_t>(value) < table.size() ? table[value] : table[0];
}

std::string_view Profile::name() const { return entry().name; }

Target Profile::preset() const { return profile_preset(entry()); }

double Profile::fader_limit_lufs() const { return entry().fader_limit_lufs; }

core::Result<TargetMode> TargetMode::parse(std::string_view text) {
  if (text == "profile") return TargetMode{profile};
  if (text == "reference") return TargetMode{reference};
  if (text == "profile+reference") return TargetMode{profile_reference};
  return core::fail(text::format("target mode: expected profile, reference or profile+reference, got `{}`", core::utf8_lossy(text)));
}

std::string_view TargetMode::name() const {
  switch (value) {
    case reference:
      return "reference";
    case profile_reference:
      return "profile+reference";
    default:
      return "profile";
  }
}

bool Controls::moved() const {
  return loudness_db != 0.0 || low_db != 0.0 || mid_db != 0.0 || high_db != 0.0 || amount != 0.0;
}

std::string Controls::describe_for(bool reference_tone) const {
  std::vector<std::string> parts;
  if (loudness_db != 0.0) parts.push_back(text::format("loudness {:+.1} dB", loudness_db));
  if (low_db != 0.0) parts.push_back(text::format("{} {:+.1} dB", "low", low_db));
  if (mid_db != 0.0) parts.push_back(text::format("{} {:+.1} dB", "mid", mid_db));
  if (high_db != 0.0) parts.push_back(text::format("{} {:+.1} dB", "high", high_db));
  if (amount != 0.0) {
    parts.push_back(
        reference_tone
            ? text::format("match {:+.0} %", amount * 100.0)
            : text::format("match {:+.0} % (kept, not used by this target: it has no reference tone to match)",
                           amount * 100.0));
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out;
}

Target controls_target(const Target& base, const Controls& controls) {
  Target t = base;
  if (t.band_share_db) {
    // Apart from the shares: added to the band gains after the planner's
    // tilt limit, which would otherwise swallow them on most mixes.
    auto& o = t.tone_offset_db;
    o[0] = o[0] + clamp(controls.low_db, -3.0, 3.0);
    o[1] = o[1] + clamp(controls.mid_db, -3.0, 3.0);
    o[2] = o[2] + clamp(controls.high_db, -3.0, 3.0);
  }
  t.lufs_i = t.lufs_i + controls.loudness_db;
  if (t.match_reference) {
    // Whole percent, halves away from zero (62.5 % becomes 63 %).
    t.match_amount = clamp(std::round((t.match_amount + controls.amount) * 100.0), 0.0, 100.0) / 100.0;
  }
  return t;
}

double loudest_reachable_lufs(double ceiling_dbtp, std::size_t channels) {
  // The K-weighting's gain never exceeds +4.0 dB (its shelf, at any rate
  // this program reads); 0.5 dB more keeps the bound on the safe side, so
  // that nothing a master can reach is refused.
  constexpr double k_weighting_peak_db = 4.5;
  double weights = 0.0;
  for (std::size_t c = 0; c < channels; ++c) weights += core::analysis::channel_weight(c, channels);
  return ceiling_dbtp + k_weighting_peak_db - 0.691 + 10.0 * std::log10(std::fmax(weights, 1.0));
}

std::optional<std::string> unreachable_target(const Target& target, std::size_t channels) {
  const double loudest = loudest_reachable_lufs(target.ceiling_dbtp, channels);
  // Written so that a NaN target is refused as well.
  if (target.lufs_i <= loudest) return std::nullopt;
  return text::format(
      "the target of {:.2} LUFS cannot be reached: no master of {} channel(s) under the {:.1} dBTP ceiling measures "
      "more than {:.2} LUFS",
      target.lufs_i, channels, target.ceiling_dbtp, loudest);
}

std::pair<double, double> fader_range(const Target& target, std::optional<Profile> profile) {
  const double l = target.lufs_i;
  if (profile && is_preset_but_loudness(target, *profile)) return {l - 3.0, std::fmax(profile->fader_limit_lufs(), l)};
  return {l - 3.0, l + 1.5};
}

std::optional<double> fader_reach_lufs(const Target& target, std::optional<Profile> profile) {
  if (!profile || !is_preset_but_loudness(target, *profile)) return std::nullopt;
  const double limit = profile->fader_limit_lufs();
  if (target.lufs_i > limit) return limit;
  return std::nullopt;
}

bool same_request(const Target& a, const Target& b) {
  if (a.clip_when_needed && b.clip_when_needed) {
    // The analysis may have switched the clipper on by itself.
    Target a_as_b = a;
    a_as_b.clip_peaks = b.clip_peaks;
    return a_as_b == b;
  }
  return a == b;
}

}  // namespace tarvik::app::engine
