/*
 * Walks two results field by field through one FirstDifference, which keeps the text of the first
 * mismatch and ignores every later call. The order of the calls therefore decides which field is
 * reported when several differ. Optional parts are compared for presence first and opened only
 * when both sides have them, so a part missing on one side is reported and never dereferenced.
 */
#include "measurement_bits.hpp"

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <type_traits>

namespace tarvik::test {

namespace {

// Compares representations, not values: 0.0 and -0.0 differ here though == calls them equal, and a
// NaN matches another NaN with the same bits though == never does.
bool bits_equal(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool bits_equal(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Collects the first difference met, by field name.
struct FirstDifference {
  std::string first;

  template <class T>
  void value(const char* name, const T& a, const T& b) {
    // An earlier difference stands: callers can go on comparing without testing after each field.
    if (!first.empty()) return;
    bool equal = false;
    if constexpr (std::is_floating_point_v<T>) {
      equal = bits_equal(a, b);
    } else {
      equal = a == b;
    }
    if (equal) return;
    std::ostringstream out;
    // Seventeen significant digits are enough to print any two different finite doubles
    // differently, so the two sides never look alike in the message.
    out.precision(17);
    // The unary plus promotes bool and 8-bit integers to int, so that they print as numbers rather
    // than characters.
    out << name << ": " << +a << " vs " << +b;
    first = out.str();
  }
  // For optional<double> arguments this non-template is preferred to the template above. Two empty
  // optionals count as equal.
  void value(const char* name, const std::optional<double>& a, const std::optional<double>& b) {
    if (!first.empty()) return;
    if (a.has_value() != b.has_value()) {
      first = std::string(name) + ": present in one only";
      return;
    }
    if (a) value(name, *a, *b);
  }
  // T has to be named in the call when the arguments are containers, because deduction does not
  // look through their conversion to a span. Lengths are compared before any element is read, so
  // both indexes below stay in range.
  template <class T>
  void values(const char* name, std::span<const T> a, std::span<const T> b) {
    if (!first.empty()) return;
    if (a.size() != b.size()) {
      first = std::string(name) + ": " + std::to_string(a.size()) + " vs " + std::to_string(b.size()) + " values";
      return;
    }
    for (std::size_t i = 0; i < a.size() && first.empty(); ++i) {
      // A mismatch at the third element reads "spectrum.bins[2]: …". The temporary name lives
      // until the call returns, and value copies it into its text.
      value((std::string(name) + "[" + std::to_string(i) + "]").c_str(), a[i], b[i]);
    }
  }
};

}  // namespace

std::string measurement_difference(const core::analysis::Measurements& a, const core::analysis::Measurements& b) {
  FirstDifference d;
  d.value("lufs_i", a.lufs_i, b.lufs_i);
  d.value("lra", a.lra, b.lra);
  d.value("correlation", a.correlation, b.correlation);
  d.value("low_band_width_db", a.low_band_width_db, b.low_band_width_db);
  d.value("top_ratio_db", a.top_ratio_db, b.top_ratio_db);
  // Presence is compared as a bool, so a part only the first side has reads "band_share_db
  // present: 1 vs 0".
  d.value("band_share_db present", a.band_share_db.has_value(), b.band_share_db.has_value());
  if (a.band_share_db && b.band_share_db) {
    d.values<double>("band_share_db", *a.band_share_db, *b.band_share_db);
  }
  d.value("spectrum present", a.spectrum.has_value(), b.spectrum.has_value());
  if (a.spectrum && b.spectrum) {
    const auto& x = *a.spectrum;
    const auto& y = *b.spectrum;
    d.values<double>("spectrum.bins", x.bins, y.bins);
    d.value("spectrum.p95_db", x.p95_db, y.p95_db);
    d.value("spectrum.loud_s", x.loud_s, y.loud_s);
    d.value("spectrum.selected_s", x.selected_s, y.selected_s);
    d.value("spectrum.active_s", x.active_s, y.active_s);
    d.value("spectrum.mode", x.mode, y.mode);
    d.value("spectrum.fell_back", x.fell_back, y.fell_back);
    d.value("spectrum.short_", x.short_, y.short_);
    d.values<double>("spectrum.shares_db", x.shares_db, y.shares_db);
    d.values<double>("spectrum.powers", x.powers, y.powers);
    d.values<double>("spectrum.group_db", x.group_db, y.group_db);
    d.value("spectrum.frames", x.frames, y.frames);
    d.value("spectrum.active_frames", x.active_frames, y.active_frames);
    d.value("spectrum.fft_size", x.fft_size, y.fft_size);
    d.value("spectrum.sample_rate", x.sample_rate, y.sample_rate);
  }
  d.value("sample_rate", a.sample_rate, b.sample_rate);
  d.value("channels", a.channels, b.channels);
  d.value("duration_s", a.duration_s, b.duration_s);
  d.value("true_peak_dbtp", a.true_peak_dbtp, b.true_peak_dbtp);
  d.value("sample_peak_dbfs", a.sample_peak_dbfs, b.sample_peak_dbfs);
  d.value("rms_dbfs", a.rms_dbfs, b.rms_dbfs);
  d.value("crest_db", a.crest_db, b.crest_db);
  d.value("dc_offset", a.dc_offset, b.dc_offset);
  d.value("near_peak_pct", a.near_peak_pct, b.near_peak_pct);
  d.value("non_finite", a.non_finite, b.non_finite);
  return d.first;
}

std::string waveform_difference(const core::analysis::Waveform& a, const core::analysis::Waveform& b) {
  FirstDifference d;
  d.value("sample_rate", a.sample_rate, b.sample_rate);
  d.value("frames_per_bin", a.frames_per_bin, b.frames_per_bin);
  d.value("channels", a.peaks.size(), b.peaks.size());
  // A channel count mismatch is only recorded, not returned at once, so the loops stop at the
  // shorter side to stay within both.
  for (std::size_t c = 0; c < a.peaks.size() && c < b.peaks.size(); ++c) {
    d.value("bins", a.peaks[c].size(), b.peaks[c].size());
    for (std::size_t i = 0; i < a.peaks[c].size() && i < b.peaks[c].size() && d.first.empty(); ++i) {
      d.value("minimum", a.peaks[c][i].first, b.peaks[c][i].first);
      d.value("maximum", a.peaks[c][i].second, b.peaks[c][i].second);
    }
  }
  return d.first;
}

}  // namespace tarvik::test
