/*
 * Reads parsed JSON into the controls, metadata and export structs, and refuses a value of the
 * wrong kind with a message instead of converting it. Each public reader sets up a constant table
 * of fields and hands it to read_record, which finds the matching entries and calls their
 * functions; these check the type and store the value. The first failure ends the reading, and the
 * half-filled record is dropped. The order of a table matters, because a record may also come as
 * an array read by position.
 */
#include "tarvik/app/json/readers.hpp"

#include <array>
#include <string_view>

#include "tarvik/app/calls/value_words.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::json {

using nlohmann::json;
namespace text = core::text;

namespace {

std::unexpected<std::string> wrong_type(const json& value, std::string_view expected) {
  return core::fail(text::format("invalid type: {}, expected {}", calls::describe_value(value), expected));
}

core::Result<void> read_number(const json& value, double& out) {
  // Integers count as numbers too: 3 is stored as 3.0, while the string "3" is refused.
  if (!value.is_number()) return wrong_type(value, "f64");
  out = value.get<double>();
  return {};
}

core::Result<void> read_text(const json& value, std::string& out) {
  if (!value.is_string()) return wrong_type(value, "a string");
  out = value.get<std::string>();
  return {};
}

core::Result<void> read_flag(const json& value, bool& out) {
  // Only true and false pass; 0 and 1 are numbers and are refused.
  if (!value.is_boolean()) return wrong_type(value, "a boolean");
  out = value.get<bool>();
  return {};
}

core::Result<void> read_texts(const json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return wrong_type(value, "a sequence");
  // Whatever out held is replaced, not added to. If a later element is refused, out keeps the ones
  // before it, but read_record then drops the whole record.
  out.clear();
  out.reserve(value.size());
  for (const json& element : value) {
    if (!element.is_string()) return wrong_type(element, "a string");
    out.push_back(element.get<std::string>());
  }
  return {};
}

// Each byte an integer 0–255: anything else is refused, never wrapped into
// range.
core::Result<void> read_bytes(const json& value, std::vector<std::uint8_t>& out) {
  if (!value.is_array()) return wrong_type(value, "a sequence");
  out.clear();
  out.reserve(value.size());
  for (const json& element : value) {
    // The JSON parser stores whole numbers without a sign as unsigned. So 255 passes here, 256 and
    // -1 fall to the next branch as out of range, and 1.5 or "1" reach the last one as the wrong
    // type. The range is checked on 64 bits, before the cast could cut the value down.
    if (element.is_number_unsigned() && element.get<std::uint64_t>() <= 255) {
      out.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
    } else if (element.is_number_integer()) {
      // Signed or too large: the right kind, a value out of range.
      return core::fail(text::format("invalid value: {}, expected u8", calls::describe_value(element)));
    } else {
      return wrong_type(element, "u8");
    }
  }
  return {};
}

template <class R>
struct Field {
  std::string_view key;
  bool required;
  // A plain function pointer, which lambdas without captures convert to; this is what lets the
  // tables be constexpr.
  core::Result<void> (*read)(const json&, R&);
};

// The reading every record shares: by key from an object, by position from
// an array. Required fields stand before the defaulted ones.
template <class R, std::size_t N>
core::Result<R> read_record(const json& value, std::string_view record, const std::array<Field<R>, N>& fields) {
  // Starts from the defaults of R, which a field that is not required keeps when the input leaves
  // it out.
  R out{};
  if (value.is_object()) {
    std::array<bool, N> seen{};
    // The members come in byte order of their keys.
    for (const auto& [key, member] : value.items()) {
      for (std::size_t i = 0; i < N; ++i) {
        // A key that matches no entry runs through the loop without effect, so unknown members are
        // ignored and their values never looked at.
        if (fields[i].key != key) continue;
        // A wrong value is reported before a missing field. As keys come sorted, a bad amount is
        // reported ahead of a bad low_db, whatever their order in the text.
        if (auto read = fields[i].read(member, out); !read) return std::unexpected(read.error());
        seen[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      // Only absence is excused for an optional field. A member that is present as null has
      // already been refused by its reader.
      if (fields[i].required && !seen[i]) return core::fail(text::format("missing field `{}`", fields[i].key));
    }
    return out;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < N; ++i) {
      // For the controls, with N = 5, an array of four numbers is accepted and amount keeps its
      // default. An array of three stops at high_db with "invalid length 3, expected struct
      // ControlsJson with 5 elements".
      if (i < value.size()) {
        if (auto read = fields[i].read(value[i], out); !read) return std::unexpected(read.error());
      } else if (fields[i].required) {
        return core::fail(text::format("invalid length {}, expected struct {} with {} elements", value.size(), record, N));
      }
    }
    // Reached once the first N elements have been read, so a wrong type among those is reported
    // before a surplus length.
    if (value.size() > N) {
      return core::fail(text::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    return out;
  }
  return wrong_type(value, text::format("struct {}", record));
}

}  // namespace

core::Result<model::ControlsJson> read_controls(const json& value) {
  using R = model::ControlsJson;
  // The order is also the order of the elements in the array form: moving an entry changes what
  // such input means, and a required entry after an optional one would make the short form
  // impossible.
  static constexpr std::array<Field<R>, 5> fields{{
      {"loudness_db", true, [](const json& v, R& r) { return read_number(v, r.loudness_db); }},
      {"low_db", true, [](const json& v, R& r) { return read_number(v, r.low_db); }},
      {"mid_db", true, [](const json& v, R& r) { return read_number(v, r.mid_db); }},
      {"high_db", true, [](const json& v, R& r) { return read_number(v, r.high_db); }},
      {"amount", false, [](const json& v, R& r) { return read_number(v, r.amount); }},
  }};
  return read_record(value, "ControlsJson", fields);
}

core::Result<model::MetadataJson> read_metadata(const json& value) {
  using R = model::MetadataJson;
  static constexpr std::array<Field<R>, 9> fields{{
      {"album", true, [](const json& v, R& r) { return read_text(v, r.album); }},
      {"album_artist", true, [](const json& v, R& r) { return read_text(v, r.album_artist); }},
      {"year", true, [](const json& v, R& r) { return read_text(v, r.year); }},
      {"genre", true, [](const json& v, R& r) { return read_text(v, r.genre); }},
      {"label", true, [](const json& v, R& r) { return read_text(v, r.label); }},
      {"catalogue", true, [](const json& v, R& r) { return read_text(v, r.catalogue); }},
      {"cover_name", false, [](const json& v, R& r) { return read_text(v, r.cover_name); }},
      {"cover_mime", false, [](const json& v, R& r) { return read_text(v, r.cover_mime); }},
      {"cover", false,
       [](const json& v, R& r) {
         // Collected in a local vector first, since a CoverBytes takes its bytes whole when it is
         // built. An empty array gives an empty cover.
         std::vector<std::uint8_t> bytes;
         if (auto read = read_bytes(v, bytes); !read) return read;
         r.cover = model::CoverBytes(std::move(bytes));
         return core::Result<void>{};
       }},
  }};
  return read_record(value, "MetadataJson", fields);
}

core::Result<model::ExportJson> read_export(const json& value) {
  using R = model::ExportJson;
  // Only the types are checked here: an empty dir or empty lists pass.
  static constexpr std::array<Field<R>, 5> fields{{
      {"dir", true, [](const json& v, R& r) { return read_text(v, r.dir); }},
      {"rows", true, [](const json& v, R& r) { return read_texts(v, r.rows); }},
      {"containers", true, [](const json& v, R& r) { return read_texts(v, r.containers); }},
      {"mp3", true, [](const json& v, R& r) { return read_flag(v, r.mp3); }},
      {"overwrite", false, [](const json& v, R& r) { return read_flag(v, r.overwrite); }},
  }};
  return read_record(value, "ExportJson", fields);
}

}  // namespace tarvik::app::json
