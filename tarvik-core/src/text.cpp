/*
 * Formats floating-point numbers as text with optional sign, precision, exponent and padding.
 * format_float builds the body through to_chars, tidies the exponent, adds a plus when asked and
 * passes the result to pad, which measures width in code points by char_count. Non-finite values
 * skip the digit steps but are padded too.
 */
#include "tarvik/core/text.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace tarvik::core::text {

namespace {

// NaN takes no sign, even when plus is set.
std::string non_finite(double value, bool plus) {
  if (std::isnan(value)) return "NaN";
  if (value < 0) return "-inf";
  return plus ? "+inf" : "inf";
}

// "1.234e-05" → "1.234e-5", "0.000e+00" → "0.000e0".
std::string bare_exponent(std::string s) {
  const auto e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mantissa = s.substr(0, e + 1);
  std::size_t i = e + 1;
  bool negative = false;
  // Only a minus is kept. The zero loop below stops before the last character, so the exponent
  // keeps a digit.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  while (i + 1 < s.size() && s[i] == '0') ++i;
  return mantissa + (negative ? "-" : "") + s.substr(i);
}

// A negative precision asks for the fewest digits that read back to the same T, so the type
// matters: 0.1f gives 0.1, but widened to double it gives 0.10000000149011612.
template <class T>
std::string chars(T value, std::chars_format form, int precision) {
  char buf[512];
  const auto r = precision < 0 ? std::to_chars(buf, buf + sizeof buf, value, form)
                               : std::to_chars(buf, buf + sizeof buf, value, form, precision);
  if (r.ec != std::errc{}) {
    // Only absurd precisions overflow the buffer; fall back to {fmt}.
    return precision < 0 ? fmt::format("{}", value) : fmt::format("{:.{}f}", value, precision);
  }
  return std::string(buf, r.ptr);
}

std::string pad(std::string body, const FloatSpec& spec) {
  const std::size_t n = char_count(body);
  if (spec.width <= 0 || n >= static_cast<std::size_t>(spec.width)) return body;
  const std::size_t missing = static_cast<std::size_t>(spec.width) - n;
  // Zeros go after the sign: "-1.5" at width 6 becomes "-001.5". An explicit align turns this off
  // and uses fill.
  if (spec.zero_pad && spec.align == '\0') {
    const std::size_t at = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
    body.insert(at, missing, '0');
    return body;
  }
  switch (spec.align) {
    case '<':
      return body + std::string(missing, spec.fill);
    case '^':
      // An odd remainder goes right: 3 missing puts 1 before and 2 after.
      return std::string(missing / 2, spec.fill) + body + std::string(missing - missing / 2, spec.fill);
    default:
      return std::string(missing, spec.fill) + body;
  }
}

}  // namespace

std::string shortest(double value) {
  if (!std::isfinite(value)) return non_finite(value, false);
  return chars(value, std::chars_format::fixed, -1);
}

std::string shortest(float value) {
  if (!std::isfinite(value)) return non_finite(value, false);
  return chars(value, std::chars_format::fixed, -1);
}

std::string format_float(double value, const FloatSpec& spec, bool single) {
  std::string body;
  if (!std::isfinite(value)) {
    body = non_finite(value, spec.plus);
  } else {
    if (spec.exponent) {
      // single matters only for shortest output; a given precision formats the double.
      body = bare_exponent(spec.precision < 0
                               ? (single ? chars(static_cast<float>(value), std::chars_format::scientific, -1)
                                         : chars(value, std::chars_format::scientific, -1))
                               : chars(value, std::chars_format::scientific, spec.precision));
    } else if (spec.precision >= 0) {
      body = chars(value, std::chars_format::fixed, spec.precision);
    } else {
      body = single ? shortest(static_cast<float>(value)) : shortest(value);
    }
    // signbit rather than a comparison, so -0.0 keeps its minus and gets no plus.
    if (spec.plus && !std::signbit(value)) body.insert(body.begin(), '+');
  }
  return pad(std::move(body), spec);
}

std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) {
    // Continuation bytes (10xxxxxx) are skipped, so a two-byte character counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace tarvik::core::text
