/*
 * Turns a mastering target, its mode and the matched regions into sentences for people to read.
 * The target's numbers and optional fields decide which lines appear, while the mode decides what
 * the tone and the source are credited to. A missing profile or reference name leads to more
 * general wording or to an empty string. The functions keep no state and build each text from
 * their arguments alone.
 */
#include "tarvik/app/engine/target_words.hpp"

#include <vector>

#include "tarvik/core/text.hpp"

namespace tarvik::app::engine {

using core::chain::RegionFields;
using core::chain::SpectrumRegion;
using core::chain::Target;
namespace text = core::text;

std::string describe_target(const Target& target, std::optional<Profile> profile) {
  // This test comes first, so a target that clips when needed is described as reference mode even
  // if a profile is given.
  if (target.clip_when_needed) return target.describe_as("reference mode");
  if (profile) return target.describe(profile->name());
  return target.describe(std::nullopt);
}

namespace {

std::string tone_line(const Target& t, TargetMode mode, std::optional<Profile> profile,
                      std::optional<std::string_view> name) {
  // match_amount is a fraction: 0.5 is shown as 50 %. The note stays empty without reference
  // matching, so it can be appended in every reference case.
  const std::string note =
      t.match_reference ? text::format(" (its detailed tone at {:.0} %)", t.match_amount * 100.0) : std::string();
  switch (mode.value) {
    case TargetMode::reference:
      if (name) return text::format("Tone, loudness and the peak ceiling: from {}{}", *name, note);
      return text::format("Tone, loudness and the peak ceiling: from the reference{}", note);
    case TargetMode::profile_reference:
      if (name) return text::format("Tone and loudness: from {}{}", *name, note);
      return text::format("Tone and loudness: from the reference{}", note);
    default:
      // Without band shares there is no tone goal to describe, whatever the profile; the profile
      // only matters once they are set.
      if (!t.band_share_db) return "Tone: left as it is";
      if (!profile) return "Tone: a set balance of low, mid and high";
      return text::format("Tone: the balance of low, mid and high set by the {} profile", profile->name());
  }
}

}  // namespace

std::string describe_target_words(const Target& t, TargetMode mode, std::optional<Profile> profile,
                                  std::optional<std::string_view> reference_name) {
  std::vector<std::string> lines;
  lines.push_back(text::format("Loudness {:.1} LUFS \u00b7 peaks no higher than {:.1} dBTP", t.lufs_i, t.ceiling_dbtp));
  lines.push_back(tone_line(t, mode, profile, reference_name));
  if (t.clip_when_needed) {
    // The warning is for ceilings strictly above -1.0 dBTP: -0.3 gets the line, -1.0 does not.
    if (t.ceiling_dbtp > -1.0) {
      lines.push_back(
          text::format("ceiling {:.1} dBTP from the reference; a streaming encode may clip it", t.ceiling_dbtp));
    }
    // clip_when_needed takes precedence over clip_peaks, so the text never contains both clipping
    // sentences.
    lines.push_back("Loud peaks are clipped only if the limiter cannot reach the loudness");
  } else if (t.clip_peaks) {
    lines.push_back("Loud peaks are clipped before the limiter");
  }
  if (t.low_band_width_db) lines.push_back("The low end below 150 Hz is narrowed toward mono");
  if (t.top_ratio_db) lines.push_back(text::format("The top end above 6 kHz is shaped ({:+.1} dB)", *t.top_ratio_db));
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The break goes before every line but the first, so the text does not end in an empty line.
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string describe_target_source(TargetMode mode, std::optional<Profile> profile,
                                   std::optional<std::string_view> reference_name) {
  if (!reference_name) return {};
  switch (mode.value) {
    case TargetMode::reference:
      return text::format(
          "From {}: its loudness, its tone and its peak ceiling. The master is made loud by the limiter, and by the "
          "clipper only if the limiter cannot reach that loudness.",
          *reference_name);
    case TargetMode::profile_reference:
      // This sentence credits the peak ceiling to the profile by name, so without one there is
      // nothing to say.
      if (!profile) return {};
      return text::format(
          "From {}: its loudness and its tone. From {}: the peak ceiling and how the master is made loud.",
          *reference_name, profile->name());
    default:
      return {};
  }
}

namespace {

// One track's half of the comparison, worked out once so that the sentences below can combine two
// of them. The reason is empty when neither flag explains the choice of region.
struct Side {
  bool whole;
  std::string seconds;
  std::optional<std::string> reason;
};

Side side_of(const RegionFields& r) {
  Side s{r.region == SpectrumRegion::Whole, text::format("{:.0} s", r.selected_s), std::nullopt};
  // Being too short outranks falling back: with both flags set, only the first reason is given.
  if (r.short_) {
    s.reason = "the track is too short to pick a part";
  } else if (r.fell_back) {
    s.reason = "its loudest part was under 20 s";
  }
  return s;
}

std::string in_brackets(const std::optional<std::string>& reason) {
  return reason ? text::format(" ({})", *reason) : std::string();
}

}  // namespace

std::string match_region_words(const RegionFields& mix_region, const RegionFields& reference_region) {
  const Side mix = side_of(mix_region);
  const Side ref = side_of(reference_region);
  // Both sides whole is handled first, so each later branch for one whole side can take the other
  // as a selected part.
  if (mix.whole && ref.whole) {
    std::string tail;
    if (!mix.reason && !ref.reason) {
      tail = "";
    } else if (mix_region.short_ && reference_region.short_) {
      tail = " (both are too short to pick a part)";
    } else if (mix_region.fell_back && reference_region.fell_back && !mix_region.short_ && !reference_region.short_) {
      // The short flags must be clear because side_of prefers that reason. If both fell back but
      // the mix is also short, the reasons differ and the branch below names each one.
      tail = " (the loudest part was under 20 s on both)";
    } else {
      // At least one side has a reason here. The other may have none and is then called the whole
      // track, as in "your mix: the track is too short to pick a part; the reference: the whole
      // track".
      tail = text::format(" (your mix: {}; the reference: {})", mix.reason.value_or("the whole track"),
                          ref.reason.value_or("the whole track"));
    }
    return text::format("Matched on the whole track, yours and the reference's{}", tail);
  }
  if (mix.whole) {
    // The bracketed reason explains why the mix was used whole; in_brackets adds nothing, not even
    // a space, when there is none.
    return text::format("Matched on the whole track of your mix{}, and on the loudest part of the reference, {}",
                        in_brackets(mix.reason), ref.seconds);
  }
  if (ref.whole) {
    return text::format("Matched on the loudest part of your mix, {}, and on the whole reference track{}", mix.seconds,
                        in_brackets(ref.reason));
  }
  return text::format("Matched on the loudest part: your mix {}, the reference {}", mix.seconds, ref.seconds);
}

}  // namespace tarvik::app::engine
