/*
 * Puts a target into one line of text for people to read. Small helpers each word one part, and
 * describe_as joins them with the loudness, the ceiling and a label; parts that are not set show
 * as a dash, as "none" or not at all.
 */
#include "tarvik/core/chain/target.hpp"

#include "tarvik/core/text.hpp"

namespace tarvik::core::chain {

std::string ReferenceError::message() const {
  return "the reference has no measurable loudness (silent, or shorter than one gating block)";
}

// The two drop regions return at once, so the short and fell-back flags count only for the other
// regions, where short wins if both are set.
std::string region_words(const RegionFields& r) {
  switch (r.region) {
    case SpectrumRegion::Drop:
      return text::format("drop {:.1} s", r.selected_s);
    case SpectrumRegion::DropWidened:
      return text::format("drop widened to {:.0} dB {:.1} s", 9.0, r.selected_s);
    default:
      break;
  }
  if (r.short_) return text::format("whole {:.1} s (short)", r.active_s);
  if (r.fell_back) return text::format("whole {:.1} s (drop {:.1} s, under {:.0})", r.active_s, r.loud_s, 20.0);
  return text::format("whole {:.1} s", r.active_s);
}

namespace {

std::string bands_text(const Target& t) {
  std::string bands = "\u2014";
  if (t.band_share_db) {
    const auto& b = *t.band_share_db;
    bands = text::format("{:+.2} / {:+.2} / {:+.2}", b[0], b[1], b[2]);
  }
  // The estimator is named even when no shares are set, after the dash.
  if (t.share_estimator == ShareEstimator::DropPowerSum) bands = text::format("{} (power sum, drop)", bands);
  const auto& o = t.tone_offset_db;
  // Tone offsets show only beside band shares, since the multiband planner ignores them otherwise.
  // A NaN offset is not equal to 0.0 and so is shown.
  if (t.band_share_db && !(o[0] == 0.0 && o[1] == 0.0 && o[2] == 0.0)) {
    bands = text::format("{}, tone {:+.1} / {:+.1} / {:+.1} dB", bands, o[0], o[1], o[2]);
  }
  return bands;
}

// The text brings its own leading comma, because describe_as places it directly after the top
// ratio; without a reference it is empty and leaves no trace.
std::string match_text(const Target& t) {
  if (!t.match_reference) return {};
  const MatchReference& m = *t.match_reference;
  std::string shares;
  for (std::size_t i = 0; i < m.shares_db.size(); ++i) {
    if (i > 0) shares += ' ';
    shares += text::format("{:.2}", m.shares_db[i]);
  }
  // A NaN scale is not 1.0, so it is shown rather than passed over.
  const std::string limits =
      t.match_limit_scale == 1.0 ? std::string() : text::format(", limits \u00d7{:.2}", t.match_limit_scale);
  return text::format(", match {:.1} % of the reference's spectrum [{}] measured on {}{}", t.match_amount * 100.0,
                      shares, region_words(m.region_fields()), limits);
}

std::string clip_text(const Target& t) {
  // Both flags are tested together first, or a plain "on" would hide that clipping was also
  // allowed when needed.
  if (t.clip_peaks && t.clip_when_needed) return "on (needed)";
  if (t.clip_peaks) return "on";
  if (t.clip_when_needed) return "when needed";
  return "off";
}

// A value of 0 dB is still printed as a number; "none" means that nothing was set.
std::string db_or_none(const std::optional<double>& v) {
  return v ? text::format("{:+.2} dB", *v) : std::string("none");
}

}  // namespace

std::string Target::describe_as(std::string_view label) const {
  return text::format("target: {:.1} LUFS, ceiling {:.1} dBTP, bands {}, shave {}, clip {}, width {}, top {}{}  [{}]",
                      lufs_i, ceiling_dbtp, bands_text(*this), shave_peaks ? "on" : "off", clip_text(*this),
                      db_or_none(low_band_width_db), db_or_none(top_ratio_db), match_text(*this), label);
}

std::string Target::describe(std::optional<std::string_view> profile_name) const {
  // The formatted label is a temporary that lives until describe_as has returned, so the view of
  // it stays valid throughout the call.
  if (profile_name) return describe_as(text::format("profile {}", *profile_name));
  return describe_as("no profile: flags only");
}

}  // namespace tarvik::core::chain
