/*
 * Writes a match plan out as text lines: a summary, then the per-band values roughly in the order
 * they were derived, then the grid and the response on it. The per-band lines list their values in
 * band order, so the same position in each line belongs to the same band.
 */
#include <span>

#include "tarvik/core/chain/match_curve.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::core::chain {

namespace {

// Taking a span lets the fixed band arrays and the longer response curve share one format.
std::string value_line(const char* label, std::span<const double> values) {
  std::string line = text::format("match {}: ", label);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line += ' ';
    line += text::format("{:.3}", values[i]);
  }
  return line;
}

}  // namespace

std::vector<std::string> MatchData::lines() const {
  std::vector<std::string> out;
  // The amount is stored as a fraction and shown as a percentage, 0.25 as 25.
  out.push_back(text::format(
      "match: amount {:.1} %; mix measured on {}; reference measured on {}; solver residual {:.4} dB at the centres; "
      "stage {}",
      amount * 100.0, region_words(mix_region), region_words(reference_region), residual_db,
      amount > 0.0 ? "built" : "not built (amount 0)"));
  out.push_back(value_line("centres hz", centres_hz));
  out.push_back(value_line("mix db", mix_db));
  out.push_back(value_line("reference db", reference_db));
  out.push_back(value_line("raw db", raw_db));
  out.push_back(value_line("curve db", curve_db));
  std::string binds_line = "match binds: ";
  for (std::size_t i = 0; i < binds.size(); ++i) {
    if (i > 0) binds_line += ' ';
    // An unbound band still prints a dash, which keeps the words aligned with the curve values.
    binds_line += bind_word(binds[i]);
  }
  out.push_back(binds_line);
  out.push_back(value_line("applied db", applied_db));
  out.push_back(value_line("gains db", gains_db));
  out.push_back(value_line("predicted db", predicted_db));
  // An empty grid never comes from the planner; it prints as 0 points.
  const double first = grid_hz.empty() ? 0.0 : grid_hz.front();
  const double last = grid_hz.empty() ? 0.0 : grid_hz.back();
  // Only the point count and both ends are printed for the grid; the next line holds the values.
  out.push_back(text::format("match grid hz: {} points, {:.1} \u2026 {:.1}", grid_hz.size(), first, last));
  out.push_back(value_line("realised db", realised_db));
  return out;
}

}  // namespace tarvik::core::chain
