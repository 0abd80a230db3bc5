#include "tarvik/app/readout/track_columns.hpp"

#include <array>
#include <cstdint>

#include "tarvik/app/runtime/json_writer.hpp"

namespace tarvik::app::readout {

namespace {

// The landing cell reads `landed_lufs`, and `predicted_lufs` when nothing
// was measured; the state cell reads the state and the words that go with it.
constexpr std::array<TrackColumn, 5> list_columns{{
    {.key = "n", .label = "#", .field = ""},
    {.key = "name", .label = "track", .field = "display"},
    {.key = "land", .label = "loudness, LUFS", .field = "landed_lufs"},
    {.key = "state", .label = "state", .field = "state"},
    {.key = "tools", .label = "", .field = ""},
}};

}  // namespace

std::span<const TrackColumn> track_column_table() { return list_columns; }

std::string track_columns_json(std::span<const TrackColumn> columns) {
  json::Writer w;
  w.begin_array();
  for (const TrackColumn& c : columns) {
    w.begin_object();
    w.key("key");
    w.string(c.key);
    w.key("label");
    w.string(c.label);
    w.key("field");
    w.string(c.field);
    w.key("decimals");
    w.integer(static_cast<std::int64_t>(c.decimals));
    w.key("unit");
    w.string(c.unit);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace tarvik::app::readout
