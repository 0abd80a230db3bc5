#pragma once
// Argument binding of page commands and the shell's refusal sentences.
//
// A call carries a JSON object of named arguments (or, from no page of ours, a
// raw-byte payload). Each reader looks one key up and converts it to its kind;
// a missing required key, a value of the wrong kind or a bytes payload gives
// the "invalid args" sentence naming the key and the command. Keys a command
// does not read are ignored.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvik/app/calls/value_words.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::calls {

using Bytes = std::vector<std::uint8_t>;
// What a page call carries: a JSON value (normally an object) or raw bytes.
using Payload = std::variant<nlohmann::json, Bytes>;

// "Command {} not found"
std::string command_not_found(std::string_view name);
// "invalid args `{}` for command `{}`: {}" (key, command, inner sentence)
std::string invalid_args(std::string_view key, std::string_view command, std::string_view inner);
// "command {} missing required key {}"
std::string missing_key(std::string_view command, std::string_view key);
// "command {} expected a value for key {} but the IPC call used a bytes payload"
std::string bytes_payload(std::string_view command, std::string_view key);

// The JSON reader's description of a value of the wrong kind, as
// "invalid type: string \"a\", expected u64" or
// "invalid value: integer `-1`, expected u64".
std::string kind_mismatch(const nlohmann::json& value, std::string_view expected);

// Reads the named arguments of one call. Every reader refuses with the full
// "invalid args" sentence, ready to be the call's refusal.
class Args {
 public:
  Args(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

  core::Result<std::uint64_t> index(std::string_view key) const;  // non-negative integer (position)
  core::Result<std::uint64_t> count(std::string_view key) const;  // non-negative integer (quantity)
  core::Result<std::int32_t> code(std::string_view key) const;    // 32-bit signed integer
  core::Result<double> number(std::string_view key) const;        // any JSON number
  core::Result<bool> flag(std::string_view key) const;
  core::Result<std::string> text(std::string_view key) const;
  core::Result<std::vector<std::string>> texts(std::string_view key) const;

  // The key is there, null included; else the reader's refusal of a missing
  // key. For a command whose absent value would undo a setting: only a call
  // that says so undoes it.
  core::Result<void> present(std::string_view key) const;

  // Absent or null: no value.
  core::Result<std::optional<std::uint64_t>> optional_count(std::string_view key) const;
  core::Result<std::optional<std::int32_t>> optional_code(std::string_view key) const;
  core::Result<std::optional<std::string>> optional_text(std::string_view key) const;

  // A named record read by its own reader, whose sentence becomes the last
  // part of the refusal.
  template <class T>
  core::Result<T> record(std::string_view key, const std::function<core::Result<T>(const nlohmann::json&)>& reader) const {
    auto value = required(key);
    if (!value) return std::unexpected(value.error());
    auto read = reader(**value);
    if (!read) return std::unexpected(invalid_args(key, command_, read.error()));
    return read;
  }

  std::string_view command() const { return command_; }

 private:
  // The value under `key`; null pointer when absent (or null, for optionals).
  core::Result<const nlohmann::json*> lookup(std::string_view key) const;
  core::Result<const nlohmann::json*> required(std::string_view key) const;

  std::string_view command_;
  const Payload& payload_;
};

}  // namespace tarvik::app::calls
