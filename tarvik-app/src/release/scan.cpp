/*
 * Looks for a level at which the tracks of an album land close together. The scan steps down from
 * the asked level, evaluates every track at each step, and takes the first level where all tracks
 * answer and the spread is within the limit. If no level passes, the result describes the asked
 * level and is marked failed. Remembered keeps the answers of a track so that repeated levels are
 * not worked out again, and the sentence puts the result into words.
 */
#include "tarvik/app/release/scan.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tarvik/core/text.hpp"

namespace tarvik::app::release {

namespace {
constexpr double level_step_db = -0.1;
// Landings farther than this from the level count as off, and a mean farther
// than this is named in the sentence.
constexpr double near_db = 0.3;
// The chosen level counts as moved from the asked one beyond this.
constexpr double moved_db = 0.05;
// The distance named in the failure sentence: 30 steps of 0.1 dB.
constexpr double scan_depth_db = 3.0;
}  // namespace

using core::text::format;

std::optional<double> Landings::predict(double level) const {
  const std::optional<Landing> l = landing(level);
  if (!l) return std::nullopt;
  return l->value;
}

std::optional<Landing> Remembered::landing(double level) const {
  // Matching by bits lets a NaN level find its own entry; with == it would be added anew each
  // time.
  const auto bits = std::bit_cast<std::uint64_t>(level);
  for (const auto& [known_level, answer] : known_)
    if (std::bit_cast<std::uint64_t>(known_level) == bits) return answer;
  // An absent answer is stored as well, so a level that gave nothing is not tried twice.
  known_.emplace_back(level, track_.landing(level));
  return known_.back().second;
}

std::optional<double> ScanTrack::predict(double level) const {
  return landings.predict(level + offset);
}

std::optional<double> spread(std::span<const double> values) {
  if (values.empty()) return std::nullopt;
  double lo = values[0];
  double hi = values[0];
  for (const double v : values) {
    // fmin and fmax skip a NaN, so without this test a bad value would go unnoticed.
    if (!std::isfinite(v)) return std::nullopt;
    lo = std::fmin(lo, v);
    hi = std::fmax(hi, v);
  }
  return hi - lo;
}

Scan evaluate(std::span<const ScanTrack> tracks, double level) {
  Scan scan;
  scan.level = level;
  std::vector<double> values;
  values.reserve(tracks.size());
  for (const ScanTrack& track : tracks) {
    const std::optional<Landing> l = track.landings.landing(level + track.offset);
    if (!l) {
      // The spread and mean then cover only the tracks that answered; the scan rejects such a
      // level.
      ++scan.missing;
      continue;
    }
    values.push_back(l->value);
    if (l->provisional) ++scan.provisional;
  }
  scan.spread = spread(values);
  // Negative zero is the neutral start of a sum: 0.0 would turn a sum of negative zeros positive.
  double sum = -0.0;
  for (const double v : values) {
    if (std::fabs(v - level) > near_db) ++scan.off;
    sum += v;
  }
  if (!values.empty()) scan.mean = sum / static_cast<double>(values.size());
  return scan;
}

Scan scan_release_target(std::span<const ScanTrack> tracks, double asked) {
  return scan_release_target(tracks, asked, {});
}

Scan scan_release_target(std::span<const ScanTrack> tracks, double asked,
                         const std::function<void(double level)>& before_level) {
  for (int i = 0; i < levels_tried; ++i) {
    // Multiplied out from the asked level, so rounding errors do not pile up: asked -14.0, the
    // third try is about -14.2.
    const double level = asked + static_cast<double>(i) * level_step_db;
    if (before_level) before_level(level);
    Scan scan = evaluate(tracks, level);
    // Without tracks there is no spread, so an empty album ends as failed.
    if (scan.missing == 0 && scan.spread && *scan.spread <= max_spread_db) {
      scan.asked = asked;
      scan.at_first = i == 0;
      scan.failed = false;
      return scan;
    }
  }
  // The loop ended on its lowest level, so the asked one is evaluated again for the failure
  // result.
  if (before_level) before_level(asked);
  Scan scan = evaluate(tracks, asked);
  scan.asked = asked;
  scan.at_first = false;
  scan.failed = true;
  return scan;
}

std::string sentence(double asked, double level, std::optional<double> mean, bool moved, bool failed) {
  // A mean that is not finite names no level a person could use.
  std::string ending;
  if (mean && std::isfinite(*mean) && std::fabs(*mean - level) > near_db) {
    ending = format("; the tracks land near {:.1} LUFS", *mean);
  }
  if (failed) {
    return format("No level within {:.0} dB of the {:.1} LUFS you asked for holds this album together{}.",
                  scan_depth_db, asked, ending);
  }
  if (moved) return format("The album is set at {:.1} LUFS (you asked for {:.1}){}.", level, asked, ending);
  return format("The album is set at {:.1} LUFS{}.", level, ending);
}

std::string Scan::sentence() const {
  // The threshold is half a step: rounding noise does not count as moved, the first step of 0.1 dB
  // does.
  return release::sentence(asked, level, mean, std::fabs(asked - level) > moved_db, failed);
}

}  // namespace tarvik::app::release
