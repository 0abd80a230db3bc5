#pragma once
// One row of the window's command table: the command's name, where it runs,
// and the function that binds its arguments in order and runs its body. Each
// topic's file (settings, track list, previews, …) gives its own rows; the
// dispatcher joins them into one table.
//
// A row's `run` reads the keys one after another through `calls::Args` and
// returns at the first refusal (later keys stay unread, the body never runs),
// then calls the body and turns its result into an `Output` with the helpers
// below. A body's refusal sentence passes through unchanged.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarvik/app/calls/args.hpp"
#include "tarvik/app/json/payloads.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::commands {

// main: on the main thread inside the dispatch; blocking and task: on a pool
// thread of the dispatcher's, answered when the body returns.
enum class Runs { main, blocking, task };

// Compact JSON text, sent as it stands.
struct JsonText {
  std::string text;
};
// What a call answers: null, a JSON value or raw bytes.
using Output = std::variant<std::monostate, JsonText, std::vector<std::uint8_t>>;
// The answer, or the refusal sentence.
using Outcome = core::Result<Output>;

using Run = Outcome (*)(const model::AppHandle& app, const calls::Args& args);

struct Command {
  std::string_view name;  // exact and case-sensitive
  Runs runs;
  Run run;
};

// A body that answers nothing: null, or its refusal.
inline Outcome null_reply() { return Output{}; }
inline Outcome null_reply(const core::Result<void>& done) {
  if (!done) return std::unexpected(done.error());
  return Output{};
}
// A body's value as its compact JSON (records by their writers, keys in field
// order; a text as a JSON string), or its refusal.
template <class T>
Outcome json_reply(const T& value) {
  return Output{JsonText{json::to_json(value)}};
}
template <class T>
Outcome json_reply(const core::Result<T>& value) {
  if (!value) return std::unexpected(value.error());
  return json_reply(*value);
}
// Raw bytes (the preview buffer), or the refusal.
inline Outcome bytes_reply(std::vector<std::uint8_t> bytes) { return Output{std::move(bytes)}; }
inline Outcome bytes_reply(core::Result<std::vector<std::uint8_t>> bytes) {
  if (!bytes) return std::unexpected(bytes.error());
  return Output{std::move(*bytes)};
}

}  // namespace tarvik::app::commands
