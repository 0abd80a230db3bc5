#pragma once
// Targets from what the person chose: a profile, a target mode and a
// reference, adjusted by five controls; the loudness fader's range, and when
// two targets ask for the same master. Pure functions of their arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarvik/app/engine/profiles.hpp"
#include "tarvik/core/chain/target.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::core::analysis {
struct Measurements;
}

namespace tarvik::app::engine {

// A target profile: an index into `profile_table()`. Where a profile is
// optional, an absent one means "none".
struct Profile {
  enum Value : std::uint8_t { streaming = 0, club = 1, vinyl = 2 };
  Value value = streaming;

  bool operator==(const Profile&) const = default;

  // Exactly "streaming", "club" or "vinyl", else
  // "profile: expected streaming, club or vinyl, got `{}`".
  static core::Result<Profile> parse(std::string_view text);
  // "streaming", "club" or "vinyl".
  std::string_view name() const;
  // The profile's complete preset target.
  core::chain::Target preset() const;
  // Top of the loudness fader for the unaltered preset, LUFS: −12.5, −10.0,
  // −12.7.
  double fader_limit_lufs() const;
  // The profile's row of the table.
  const ProfileEntry& entry() const;
};

// How the base target is made.
struct TargetMode {
  enum Value : std::uint8_t {
    profile = 0,            // the profile's preset
    reference = 1,          // the reference reproduced
    profile_reference = 2,  // the reference's loudness and tone under the profile's ceiling
  };
  Value value = profile;

  bool operator==(const TargetMode&) const = default;

  // Exactly "profile", "reference" or "profile+reference", else
  // "target mode: expected profile, reference or profile+reference, got `{}`".
  static core::Result<TargetMode> parse(std::string_view text);
  // "profile", "reference" or "profile+reference".
  std::string_view name() const;
};

// The person's adjustments on top of a target.
struct Controls {
  double loudness_db = 0.0;  // dB added to the target loudness, without limit
  double low_db = 0.0;       // dB added to the low share, used within ±3
  double mid_db = 0.0;       // dB added to the mid share, used within ±3
  double high_db = 0.0;      // dB added to the high share, used within ±3
  double amount = 0.0;       // added to the match amount (0.1 is 10 %)

  bool operator==(const Controls&) const = default;

  static Controls at_rest() { return {}; }
  // True when any of the five is not 0.
  bool moved() const;
  // The adjustments in words joined by ", " ("loudness +1.0 dB, low -2.0 dB,
  // match +10 %"); empty at rest. Without a reference tone the match part
  // says it is kept but not used.
  std::string describe_for(bool reference_tone) const;
  std::string describe() const { return describe_for(true); }
};

// The base target of a mode. `profile` may be absent only in "reference"
// mode; `reference` is the read reference's measurements, or null. Errors:
// "choose a reference track for this target", "reference: {}", and
// "choose a profile for this target" when a profile mode is given none.
core::Result<core::chain::Target> compose_target(TargetMode mode, std::optional<Profile> profile,
                                                 const core::analysis::Measurements* reference);

// The base target with the controls applied: the tone controls (clamped to
// ±3 dB) carried as the target's tone offsets beside its unchanged band
// shares (ignored without shares), loudness moved, and the match amount moved in
// whole percent within [0, 1] when the target matches a reference.
core::chain::Target controls_target(const core::chain::Target& base, const Controls& controls);

// The loudest integrated loudness (LUFS) any master of `channels` channels
// whose samples stay under `ceiling_dbtp` (dBTP) can measure: every channel
// at full scale of the ceiling through the K-weighting's highest gain, with
// the channels' weights. A target above it cannot be reached.
double loudest_reachable_lufs(double ceiling_dbtp, std::size_t channels);

// Absent when `target` can be reached by a master of `channels` channels;
// else "the target of {} LUFS cannot be reached: no master of {} channel(s)
// under the {} dBTP ceiling measures more than {} LUFS".
std::optional<std::string> unreachable_target(const core::chain::Target& target, std::size_t channels);

// (lowest, highest) LUFS the loudness fader offers for a target.
std::pair<double, double> fader_range(const core::chain::Target& target, std::optional<Profile> profile);

// The profile's fader limit when the target is that profile's preset apart
// from its loudness and lies above the limit; else absent.
std::optional<double> fader_reach_lufs(const core::chain::Target& target, std::optional<Profile> profile);

// Whether two targets ask for the same master. When both let the analysis
// switch the clipper on by itself, `clip_peaks` does not count.
bool same_request(const core::chain::Target& a, const core::chain::Target& b);

}  // namespace tarvik::app::engine
