#pragma once
// Reading a number a person typed.
#include <string_view>

#include "tarvik/core/error.hpp"

namespace tarvik::core {

// Decimal float text: an optional sign, digits with an optional point and
// exponent (".5", "5.", "+1", "1e-3"), or "inf", "infinity", "nan" in any
// case. No blanks, no hex. Too large a value gives ±inf, too small ±0.
// Failures: "cannot parse float from empty string", "invalid float literal".
Result<double> parse_float(std::string_view text);

}  // namespace tarvik::core
