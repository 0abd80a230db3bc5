#pragma once
// The records read from command arguments. Each reader takes the argument's
// already parsed JSON value (its members sorted by key in byte order, a
// repeated key keeping only its last value) and gives the record or the
// sentence that refuses the command:
//   "invalid type: {found}, expected {what the field takes}"  a value of the wrong kind
//   "missing field `{}`"                                      the first missing required field, in field order
//   "invalid length {n}, expected struct {Record} with {m} elements"  an array too short
//   "invalid length {n}, expected fewer elements in array"    an array too long
// Keys that are not fields are skipped; a number field takes any JSON number.
// An array is read as the fields by position. The value descriptions are the
// window shell's argument binding's (describe_value, calls/value_words.hpp).
#include <nlohmann/json.hpp>

#include "tarvik/app/model/payload.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::json {

// loudness_db, low_db, mid_db, high_db required; amount 0.0 when missing.
core::Result<model::ControlsJson> read_controls(const nlohmann::json& value);
// The six texts required; cover name, type and bytes empty when missing. A
// cover byte outside 0–255 or not an integer refuses the reading.
core::Result<model::MetadataJson> read_metadata(const nlohmann::json& value);
// dir, rows, containers, mp3 required; overwrite false when missing.
core::Result<model::ExportJson> read_export(const nlohmann::json& value);

}  // namespace tarvik::app::json
