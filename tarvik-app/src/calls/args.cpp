/*
 * Reads typed values out of a command's payload, which holds either JSON or raw bytes, and words
 * the refusal when a value is absent or of the wrong kind. A getter first finds its key through
 * required or lookup; the scalar getters then pass the result to read_required or read_optional,
 * which run a converter such as as_u64 on it. Failures come back as sentences naming the key and
 * the command. The pointers handed between these steps point into the payload Args holds, so they
 * are good only while it stands unchanged.
 */
#include "tarvik/app/calls/args.hpp"

#include <cmath>
#include <limits>

#include "tarvik/core/text.hpp"

namespace tarvik::app::calls {

namespace text = core::text;
using nlohmann::json;

std::string command_not_found(std::string_view name) { return text::format("Command {} not found", name); }

// Wraps an inner sentence, so the names can appear twice: a missing `id` for `open` reads "invalid
// args `id` for command `open`: command open missing required key id".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view inner) {
  return text::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return text::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return text::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

// For an expected u64, -1 gives "invalid value" while 1.5 gives "invalid type".
std::string kind_mismatch(const json& value, std::string_view expected) {
  // A number of the right type but out of range is a wrong value; anything
  // else is a wrong type.
  bool integer = value.is_number_integer();
  return text::format("invalid {}: {}, expected {}", integer ? "value" : "type", describe_value(value), expected);
}

// Success with a null pointer means absent: the key is missing, holds null, or the payload is not
// an object. A bytes payload is still an error, even for an optional key.
core::Result<const json*> Args::lookup(std::string_view key) const {
  if (std::holds_alternative<Bytes>(payload_)) {
    return std::unexpected(invalid_args(key, command_, bytes_payload(command_, key)));
  }
  const json& object = std::get<json>(payload_);
  if (!object.is_object()) return static_cast<const json*>(nullptr);
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return static_cast<const json*>(nullptr);
  return &*found;
}

// Unlike lookup, a key holding null counts as found here, so a typed getter then reports a kind
// mismatch rather than a missing key. JSON that is not an object reads as a missing key.
core::Result<const json*> Args::required(std::string_view key) const {
  if (std::holds_alternative<Bytes>(payload_)) {
    return std::unexpected(invalid_args(key, command_, bytes_payload(command_, key)));
  }
  const json& object = std::get<json>(payload_);
  if (object.is_object()) {
    auto found = object.find(key);
    if (found != object.end()) return &*found;
  }
  return std::unexpected(invalid_args(key, command_, missing_key(command_, key)));
}

// Checks only that the key is there; a null or a value of any kind passes.
core::Result<void> Args::present(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::unexpected(std::move(value.error()));
  return {};
}

namespace {

std::optional<std::uint64_t> as_u64(const json& v) {
  // Unsigned must be tested first: is_number_integer is true for unsigned values too, and one
  // above the int64 range would not survive the signed read below. Floats are refused, even 5.0.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::int32_t> as_i32(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Compared at full width before narrowing, so 4294967295 is refused instead of turning into
    // -1.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return static_cast<std::int32_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(i);
    }
  }
  return std::nullopt;
}

}  // namespace

// One reader per kind: `convert` gives the value or none for a mismatch.
template <class T, class Convert>
static core::Result<T> read_required(const Args& args, core::Result<const json*> found, std::string_view key,
                                     std::string_view expected, Convert convert) {
  // A successful `found` must not hold a null pointer, as it is dereferenced without a check;
  // required keeps to that and lookup does not.
  if (!found) return std::unexpected(found.error());
  std::optional<T> value = convert(**found);
  if (!value) return std::unexpected(invalid_args(key, args.command(), kind_mismatch(**found, expected)));
  return *value;
}

// The inner optional is empty only for an absent or null value. A value of the wrong kind is still
// an error: for a count, null gives none but "7" is refused.
template <class T, class Convert>
static core::Result<std::optional<T>> read_optional(const Args& args, core::Result<const json*> found, std::string_view key,
                                                    std::string_view expected, Convert convert) {
  if (!found) return std::unexpected(found.error());
  // Has to come before the conversion, which dereferences the pointer.
  if (*found == nullptr) return std::optional<T>();
  std::optional<T> value = convert(**found);
  if (!value) return std::unexpected(invalid_args(key, args.command(), kind_mismatch(**found, expected)));
  return value;
}

core::Result<std::uint64_t> Args::index(std::string_view key) const {
  return read_required<std::uint64_t>(*this, required(key), key, "u64", as_u64);
}

core::Result<std::uint64_t> Args::count(std::string_view key) const {
  return read_required<std::uint64_t>(*this, required(key), key, "u64", as_u64);
}

core::Result<std::int32_t> Args::code(std::string_view key) const {
  return read_required<std::int32_t>(*this, required(key), key, "i32", as_i32);
}

core::Result<double> Args::number(std::string_view key) const {
  return read_required<double>(*this, required(key), key, "f64",
                               [](const json& v) -> std::optional<double> {
                                 // Integers are taken as well, so 3 reads as 3.0; those a double
                                 // cannot hold exactly are rounded.
                                 if (v.is_number()) return v.get<double>();
                                 return std::nullopt;
                               });
}

core::Result<bool> Args::flag(std::string_view key) const {
  return read_required<bool>(*this, required(key), key, "a boolean", [](const json& v) -> std::optional<bool> {
    // Only true and false pass; 0, 1 and "true" are refused.
    if (v.is_boolean()) return v.get<bool>();
    return std::nullopt;
  });
}

static std::optional<std::string> as_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

core::Result<std::string> Args::text(std::string_view key) const {
  return read_required<std::string>(*this, required(key), key, "a string", as_text);
}

// Does its own checks because a mismatch may lie in the array or in one element, and the sentence
// describes whichever is wrong. The first element that is not a string refuses the whole list; an
// empty array gives an empty vector.
core::Result<std::vector<std::string>> Args::texts(std::string_view key) const {
  auto found = required(key);
  if (!found) return std::unexpected(found.error());
  const json& value = **found;
  if (!value.is_array()) return std::unexpected(invalid_args(key, command_, kind_mismatch(value, "a sequence")));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const json& element : value) {
    if (!element.is_string()) return std::unexpected(invalid_args(key, command_, kind_mismatch(element, "a string")));
    out.push_back(element.get<std::string>());
  }
  return out;
}

core::Result<std::optional<std::uint64_t>> Args::optional_count(std::string_view key) const {
  return read_optional<std::uint64_t>(*this, lookup(key), key, "u64", as_u64);
}

core::Result<std::optional<std::int32_t>> Args::optional_code(std::string_view key) const {
  return read_optional<std::int32_t>(*this, lookup(key), key, "i32", as_i32);
}

core::Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  return read_optional<std::string>(*this, lookup(key), key, "a string", as_text);
}

}  // namespace tarvik::app::calls
