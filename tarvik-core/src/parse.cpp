/*
 * Parses a whole string as a double, surrounding spaces not allowed. parse_float strips one sign,
 * matches the special words, checks the grammar with is_decimal and only then converts, so the
 * library call sees nothing but plain decimal text.
 */
#include "tarvik/core/parse.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace tarvik::core {

namespace {

// Only a is folded, and only A to Z, so b must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// digits [. digits] [e|E [sign] digits], at least one mantissa digit.
bool is_decimal(std::string_view s) {
  std::size_t i = 0, mantissa_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa_digits;
  }
  // ".5" and "5." pass; "." alone does not.
  if (mantissa_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    // An exponent mark needs digits after it: "1e" and "1e+" fail.
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

Result<double> parse_float(std::string_view text) {
  if (text.empty()) return fail("cannot parse float from empty string");
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Multiplied in at the end, so "-0" gives -0.0; NaN ignores it.
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Also stops a second sign, as in "+-5".
  if (!is_decimal(text)) return fail("invalid float literal");
  double value = 0.0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out of range is not an error here: "1e999" becomes infinity.
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when out of range; strtod names it.
    value = std::strtod(std::string(text).c_str(), nullptr);
  } else if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) {
    return fail("invalid float literal");
  }
  return sign * value;
}

}  // namespace tarvik::core
