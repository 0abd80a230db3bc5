#pragma once
// What the start-up's and the self-test's command rows share: the row types
// under short names, the replies of a text, a list of texts or one plain
// value, and running a body on the window application.
#include <expected>
#include <string>
#include <type_traits>
#include <vector>

#include "tarvik/app/commands/command.hpp"
#include "tarvik/app/runtime/json_writer.hpp"
#include "tarvik/app/startup/window_commands.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::startup {

using commands::Command;
using commands::JsonText;
using commands::Outcome;
using commands::Output;
using commands::Runs;

// A text as a JSON string, or the refusal.
inline Outcome text_reply(const core::Result<std::string>& value) {
  if (!value) return std::unexpected(value.error());
  json::Writer w;
  w.string(*value);
  return Output{JsonText{w.take()}};
}

// Texts as a JSON array of strings, or the refusal.
inline Outcome texts_reply(const core::Result<std::vector<std::string>>& values) {
  if (!values) return std::unexpected(values.error());
  json::Writer w;
  w.begin_array();
  for (const std::string& value : *values) w.string(value);
  w.end_array();
  return Output{JsonText{w.take()}};
}

// A flag, a number or a count as its JSON value, or the refusal.
template <class T>
Outcome value_reply(const core::Result<T>& value) {
  if (!value) return std::unexpected(value.error());
  json::Writer w;
  if constexpr (std::is_same_v<T, bool>) w.boolean(*value);
  else if constexpr (std::is_same_v<T, double>) w.number(*value);
  else w.integer(*value);
  return Output{JsonText{w.take()}};
}

// `body` run on the window application, or window_app()'s refusal before
// start-up has set it.
template <class Body>
Outcome on_app(Body body) {
  auto app = window_app();
  if (!app) return std::unexpected(app.error());
  return body(*app);
}

}  // namespace tarvik::app::startup
