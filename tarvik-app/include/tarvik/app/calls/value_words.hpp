#pragma once
// How a JSON value is named when a command's argument or a record's field has
// the wrong kind: its kind and, for scalars, itself ("string \"a\"",
// "integer `-1`", "floating point `1.5`", "null", "map"). The argument
// binding and the JSON readers share this one wording.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tarvik/core/text.hpp"

namespace tarvik::app::calls {

inline std::string describe_value(const nlohmann::json& value) {
  using nlohmann::json;
  namespace text = core::text;
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return text::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return text::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned: return text::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: return text::format("floating point `{}`", value.get<double>());
    // Invalid UTF-8 in the string is shown replaced, never thrown on.
    case json::value_t::string:
      return text::format("string {}", value.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "a value that is not JSON";
  }
}

}  // namespace tarvik::app::calls
