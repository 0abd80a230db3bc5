#pragma once
// What the gain stage of an analysis reports: the master's loudness, the
// shaping figures it was rendered with, the gain search's points and which
// gain made the master.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tarvik/core/chain/match_curve.hpp"
#include "tarvik/core/chain/planner.hpp"

namespace tarvik::core::chain {

// Largest double below 0.2: how near `lufs_i` a master must land to count
// as reached (LU).
inline constexpr double reach_tolerance_lu = 0.19999999999999998;

struct RenderReport {
  std::optional<double> lufs;                        // integrated loudness of the master, LUFS; absent when unmeasurable
  std::optional<std::array<double, 3>> band_gains_db;  // multiband low, mid, high gains, dB
  std::optional<double> clipper_threshold_db;        // dBFS
  std::optional<std::uint64_t> clipper_touched_frames;
  std::optional<std::uint64_t> clipper_ceiling_frames;
  std::vector<GainCandidate> candidates;  // search points, oldest first; empty when no search ran
  std::optional<MatchData> matching;
  double gain_db = 0.0;       // gain the master was rendered with, dB
  unsigned gain_choice = 1;   // 1: the open-loop pass is the master; 2: rendered again at a searched gain
  bool reached = false;       // lufs present and within reach_tolerance_lu of the target

  bool operator==(const RenderReport&) const = default;
};

}  // namespace tarvik::core::chain
