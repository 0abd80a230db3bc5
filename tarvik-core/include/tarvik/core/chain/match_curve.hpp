#pragma once
// The reference match: how the 30-band match EQ moves a mix's third-octave
// shares toward a reference's. The difference is clamped, smoothed, freed of
// each band group's weighted mean (the balance between groups is the
// multiband stage's), limited, scaled by the match amount and solved into
// 30 peaking gains whose combined response meets it at the band centres.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tarvik/core/chain/target.hpp"

namespace tarvik::core::analysis {
struct Spectrum30;
}

namespace tarvik::core::chain {

// Which limit clamped a band's curve.
enum class Bind : std::uint8_t { None = 0, Boost = 1, Cut = 2 };

// "-", "boost" or "cut".
const char* bind_word(Bind bind);

// The stages of the correction curve, per band (dB).
struct MatchCurve {
  std::array<double, 30> raw_db{};       // reference − mix, unclamped
  std::array<double, 30> clamped_db{};   // raw limited to ±12
  std::array<double, 30> smoothed_db{};  // clamped, smoothed across neighbours
  std::array<double, 30> adjusted_db{};  // smoothed less its group's weighted mean
  std::array<double, 30> curve_db{};     // adjusted within the band's cut and boost limits
  std::array<Bind, 30> binds{};
};

// One planned reference match; field names are those of its JSON form.
struct MatchData {
  std::vector<double> grid_hz;      // 121 points, 20 Hz to 20 kHz
  std::vector<double> realised_db;  // the solved EQ's response at grid_hz, dB
  RegionFields mix_region;
  RegionFields reference_region;
  std::array<double, 30> centres_hz{};
  std::array<double, 31> edges_hz{};
  std::array<double, 30> mix_db{};        // mix band shares, dB of total power
  std::array<double, 30> reference_db{};  // reference band shares
  std::array<double, 30> raw_db{};        // reference − mix
  std::array<double, 30> curve_db{};      // the limited correction
  std::array<double, 30> applied_db{};    // curve × amount
  std::array<double, 30> predicted_db{};  // mix shares predicted after the EQ
  std::array<double, 2> group_edges_hz{250.0, 2000.0};
  double amount = 0.0;                 // in [0, 1]; the EQ is built when > 0
  std::array<double, 30> gains_db{};   // solved peaking gains (0 when amount is 0)
  double residual_db = 0.0;            // largest error left at the centres, dB
  std::array<Bind, 30> binds{};

  bool operator==(const MatchData&) const = default;

  // The 12-line text report.
  std::vector<std::string> lines() const;
};

// The correction curve from the reference's and the mix's 30 shares (dB).
// `group_means` removes each group's power-weighted mean; `limit_scale`
// scales the ±limits (a NaN or negative scale counts as 0).
MatchCurve match_curve_scaled(const std::array<double, 30>& reference_db, const std::array<double, 30>& mix_db,
                              bool group_means, double limit_scale);

// The 30 peaking gains (dB) whose combined response meets `wanted_db` at the
// band centres, and the largest error left there (dB): up to 16 corrections
// of every usable band (upper edge below half the rate; the others stay 0),
// each gain within ±12 dB; the residual is +inf when it cannot be computed.
std::pair<std::array<double, 30>, double> solve_gains(const std::array<double, 30>& wanted_db, double sample_rate);

// The response in dB of the match EQ's peaking sections with these gains at
// each frequency (Hz): bands of gain exactly 0 or whose upper edge is not
// below half the rate count for nothing; with none left the value is −0.0.
std::vector<double> realised_db(const std::array<double, 30>& gains_db, std::span<const double> freqs_hz,
                                double sample_rate);

// The region fields of a third-octave spectrum.
RegionFields region_fields_of(const analysis::Spectrum30& spectrum);

// The planned match of a mix spectrum toward a reference: the match data,
// and the 30 gains when the amount (limited to [0, 1]) is above 0.
std::pair<MatchData, std::optional<std::array<double, 30>>> plan_match_scaled(const analysis::Spectrum30& mix,
                                                                             const MatchReference& reference,
                                                                             double amount, double sample_rate,
                                                                             double limit_scale);

// The three-point neighbour smoothing of the curve (weights 0.25, 0.5,
// 0.25, divided by the weights present).
std::array<double, 30> smooth_bands(const std::array<double, 30>& x);

}  // namespace tarvik::core::chain
