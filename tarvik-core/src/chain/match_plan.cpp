/*
 * Plans the matching EQ from the band shares of a mix and a reference, keeping the intermediate
 * curves for later display. The limited curve is scaled by the amount and handed to the solver,
 * which returns one gain per band. Those gains are then evaluated twice: on a fine frequency grid,
 * and against the mix's spectrum to predict its shares after the EQ. The gains are also returned
 * on their own when there is an EQ to build.
 */
#include <cmath>

#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/chain/match_curve.hpp"

namespace tarvik::core::chain {

namespace {

constexpr double sixth = 1.0 / 6.0;
constexpr double two_thirds = 0.6666666666666666;

// 121 points, 40 per decade from 20 Hz; the last is exactly 20 kHz.
std::vector<double> display_grid() {
  std::vector<double> grid;
  grid.reserve(121);
  // The factor 1000 spans three decades in 120 steps, so k = 40 gives 20 * 10 = 200 Hz.
  for (int k = 0; k < 120; ++k) grid.push_back(20.0 * std::pow(1000.0, static_cast<double>(k) / 120.0));
  // Written as a literal because pow could round to a value just beside it.
  grid.push_back(20000.0);
  return grid;
}

// The mix's band shares after the EQ: every spectrum bin scaled by the EQ's
// power response (smoothed over neighbouring bins), summed into its band.
std::array<double, 30> predict_shares(const analysis::Spectrum30& mix, const std::array<double, 30>& gains_db,
                                      double sample_rate) {
  const std::size_t n = mix.bins.size();
  std::vector<double> freqs(n);
  for (std::size_t j = 0; j < n; ++j) {
    // Bin positions follow the rate the spectrum was measured at, while the EQ's response below
    // uses the rate passed in. At 48000 Hz with a size of 4096, bin 100 lies at 1171.875 Hz.
    freqs[j] = static_cast<double>(j) * mix.sample_rate / static_cast<double>(mix.fft_size);
  }
  const std::vector<double> response = realised_db(gains_db, freqs, sample_rate);
  std::vector<double> ratio(n);
  for (std::size_t j = 0; j < n; ++j) ratio[j] = std::pow(10.0, response[j] / 10.0);

  const std::array<double, 31> edges = analysis::edges_hz();
  std::array<double, 30> power{};
  // Frequencies rise with j, so the band index only moves forward; one bin may step it over
  // several bands when they are narrower than the bin spacing.
  std::size_t band = 0;
  for (std::size_t j = 0; j < n; ++j) {
    // Weights 1/6, 2/3, 1/6 over the neighbours present, divided by their
    // computed sum (0.9999999999999999 for all three).
    double sum = 0.0;
    double weight = 0.0;
    if (j > 0) {
      sum = sum + sixth * ratio[j - 1];
      weight = weight + sixth;
    }
    sum = sum + two_thirds * ratio[j];
    weight = weight + two_thirds;
    if (j + 1 < n) {
      sum = sum + sixth * ratio[j + 1];
      weight = weight + sixth;
    }
    const double smoothed = sum / weight;

    const double f = freqs[j];
    // Bins outside the outer edges add to no band or total; the negated tests drop a NaN frequency
    // too.
    if (!(f >= edges[0]) || !(f < edges[30])) continue;
    while (band + 1 < 30 && f >= edges[band + 1]) ++band;
    power[band] = power[band] + mix.bins[j] * smoothed;
  }

  double total = 0.0;
  for (const double p : power) total = total + p;
  std::array<double, 30> shares{};
  for (std::size_t b = 0; b < 30; ++b) {
    // Shares are relative to the summed power, so an equal gain on every band would leave them
    // unchanged. A band without power gets -200 in place of the logarithm's minus infinity.
    shares[b] = (total > 0.0 && power[b] > 0.0) ? 10.0 * std::log10(power[b] / total) : -200.0;
  }
  return shares;
}

}  // namespace

RegionFields region_fields_of(const analysis::Spectrum30& s) {
  // The values are positional, so their order must follow the fields of RegionFields, and the
  // numbers of mode must agree with SpectrumRegion.
  return {s.p95_db, s.loud_s, s.selected_s, s.active_s, static_cast<SpectrumRegion>(s.mode), s.fell_back, s.short_};
}

std::pair<MatchData, std::optional<std::array<double, 30>>> plan_match_scaled(const analysis::Spectrum30& mix,
                                                                             const MatchReference& reference,
                                                                             double amount, double sample_rate,
                                                                             double limit_scale) {
  MatchData d;
  // A NaN amount becomes 0, since fmax returns its other argument.
  d.amount = std::fmin(std::fmax(amount, 0.0), 1.0);
  // Passing true removes the group means, so an offset shared by a whole group is not corrected.
  const MatchCurve curve = match_curve_scaled(reference.shares_db, mix.shares_db, true, limit_scale);
  for (std::size_t i = 0; i < 30; ++i) d.applied_db[i] = curve.curve_db[i] * d.amount;
  if (d.amount > 0.0) {
    const auto [gains, residual] = solve_gains(d.applied_db, sample_rate);
    d.gains_db = gains;
    d.residual_db = residual;
  }
  d.grid_hz = display_grid();
  d.realised_db = realised_db(d.gains_db, d.grid_hz, sample_rate);
  d.predicted_db = predict_shares(mix, d.gains_db, sample_rate);
  d.mix_region = region_fields_of(mix);
  d.reference_region = reference.region_fields();
  d.centres_hz = analysis::centres_hz();
  d.edges_hz = analysis::edges_hz();
  d.mix_db = mix.shares_db;
  d.reference_db = reference.shares_db;
  d.raw_db = curve.raw_db;
  d.curve_db = curve.curve_db;
  d.group_edges_hz = {250.0, 2000.0};
  d.binds = curve.binds;
  std::optional<std::array<double, 30>> gains;
  // An empty optional, not a set of zeros, tells the caller that the amount was 0.
  if (d.amount > 0.0) gains = d.gains_db;
  return {std::move(d), gains};
}

}  // namespace tarvik::core::chain
