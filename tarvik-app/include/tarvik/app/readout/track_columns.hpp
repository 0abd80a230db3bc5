#pragma once
// The Tracks list's columns, written once: the page's header and each row's
// cells follow this table in its order, and a column with a value of its own
// puts that value in every readout row under its field. A new column is one
// entry here and its track in the list's grid (`#lists` in tracks.css: the
// rows are subgrids of it, so a cell without a track breaks its row), which
// a test checks against this table.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarvik/app/model/track_entry.hpp"

namespace tarvik::app::readout {

struct TrackColumn {
  // The cells' class in the header and in every row ("n", "name", …).
  std::string_view key;
  // The header's words, as shown.
  std::string_view label;
  // The readout row's key whose value the cell shows; empty for a cell the
  // page makes of its own (the number, the tools).
  std::string_view field;
  // A column's own value of a track, given by the readout rows under `field`;
  // none for the columns that show a row's named fields (the name, the
  // landing, the state), which the page words itself.
  std::optional<double> (*value)(const model::TrackEntry& track) = nullptr;
  // How the page words such a value: this many decimals (through the one
  // number formatter), then a blank and `unit` when there is one; "—" when
  // the value is absent.
  int decimals = 0;
  std::string_view unit;
};

// The list's columns in their order: "#", "track", "loudness, LUFS", "state"
// and the row's tools.
std::span<const TrackColumn> track_column_table();

// [{"key":…,"label":…,"field":…,"decimals":…,"unit":…},…] in table order:
// what the page builds the header and the cells from.
std::string track_columns_json(std::span<const TrackColumn> columns);

}  // namespace tarvik::app::readout
