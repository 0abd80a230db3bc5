#pragma once
// The one formatting module behind every message, log line and report.
//
// text::format takes {fmt} format strings; floating-point arguments are
// written this system's way:
//   {}      shortest text that reads back to the same value, never an
//           exponent, no trailing ".0"  (44100.0 → "44100", 1e21 → "1000…0")
//   {:.N}   fixed N decimals ("-0.0" stays "-0.0")
//   {:+.N}  the same with the sign always written
//   {:.3e}  mantissa with 3 decimals and a bare exponent ("1.234e-5", "0.000e0")
// NaN is "NaN", the infinities "inf" and "-inf". Fill, alignment and width
// work as usual; width counts characters (code points), not bytes.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tarvik::core::text {

struct F64 {
  double value;
};
struct F32 {
  float value;
};

// How one float is to be written; the parsed form of a replacement field.
struct FloatSpec {
  char fill = ' ';
  char align = '\0';  // '<', '>', '^' or none (right)
  bool plus = false;
  bool zero_pad = false;
  int width = 0;
  int precision = -1;
  bool exponent = false;
};

std::string format_float(double value, const FloatSpec& spec, bool single);

// Shortest round-trip text without exponent, as {} writes it.
std::string shortest(double value);
std::string shortest(float value);

// Number of Unicode code points in UTF-8 text (for aligning columns).
std::size_t char_count(std::string_view utf8);

template <class T>
decltype(auto) wrap(T&& value) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, double> || std::is_same_v<D, long double>) {
    return F64{static_cast<double>(value)};
  } else if constexpr (std::is_same_v<D, float>) {
    return F32{value};
  } else {
    return std::forward<T>(value);
  }
}

template <class T>
using wrapped_t = decltype(wrap(std::declval<T>()));

template <class... A>
std::string format(fmt::format_string<wrapped_t<A>...> pattern, A&&... args) {
  return fmt::vformat(fmt::string_view(pattern), fmt::make_format_args(wrap(args)...));
}

namespace detail {
// Parses a float replacement field: [[fill]align][+][0][width][.precision][e].
// Anything else is a format error (at compile time for literal patterns).
constexpr const char* parse_float_spec(const char* it, const char* end, FloatSpec& spec) {
  auto is_align = [](char c) { return c == '<' || c == '>' || c == '^'; };
  if (it != end && it + 1 != end && is_align(it[1]) && *it != '}') {
    spec.fill = *it;
    spec.align = it[1];
    it += 2;
  } else if (it != end && is_align(*it)) {
    spec.align = *it++;
  }
  if (it != end && *it == '+') {
    spec.plus = true;
    ++it;
  }
  if (it != end && *it == '0') {
    spec.zero_pad = true;
    ++it;
  }
  while (it != end && *it >= '0' && *it <= '9') spec.width = spec.width * 10 + (*it++ - '0');
  if (it != end && *it == '.') {
    ++it;
    if (it == end || *it < '0' || *it > '9') fmt::detail::throw_format_error("missing precision");
    spec.precision = 0;
    while (it != end && *it >= '0' && *it <= '9') spec.precision = spec.precision * 10 + (*it++ - '0');
  }
  if (it != end && *it == 'e') {
    spec.exponent = true;
    ++it;
  }
  if (it != end && *it != '}') fmt::detail::throw_format_error("unsupported float format");
  return it;
}
}  // namespace detail

}  // namespace tarvik::core::text

template <>
struct fmt::formatter<tarvik::core::text::F64> {
  tarvik::core::text::FloatSpec spec;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    return tarvik::core::text::detail::parse_float_spec(ctx.begin(), ctx.end(), spec);
  }
  template <class Ctx>
  auto format(tarvik::core::text::F64 f, Ctx& ctx) const {
    const std::string s = tarvik::core::text::format_float(f.value, spec, false);
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};

template <>
struct fmt::formatter<tarvik::core::text::F32> {
  tarvik::core::text::FloatSpec spec;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    return tarvik::core::text::detail::parse_float_spec(ctx.begin(), ctx.end(), spec);
  }
  template <class Ctx>
  auto format(tarvik::core::text::F32 f, Ctx& ctx) const {
    const std::string s = tarvik::core::text::format_float(static_cast<double>(f.value), spec, true);
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};
