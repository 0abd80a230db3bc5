/*
 * Turns the profile and row tables into one JSON object, and wraps it with the track columns in a
 * script that sets two globals. Both tables keep their order.
 */
#include "tarvik/app/readout/choices.hpp"

#include "tarvik/app/readout/track_columns.hpp"
#include "tarvik/app/runtime/json_writer.hpp"

namespace tarvik::app::readout {

// The writer is driven by paired calls: each begin needs its end, and each key is followed by
// exactly one value.
std::string choices_json(std::span<const engine::ProfileEntry> profiles, std::span<const engine::Row> rows) {
  json::Writer w;
  w.begin_object();
  w.key("profiles");
  w.begin_array();
  for (const engine::ProfileEntry& p : profiles) {
    w.begin_object();
    w.key("name");
    w.string(p.name);
    w.key("label");
    w.string(engine::profile_label(p));
    w.key("note");
    w.string(p.note);
    w.end_object();
  }
  w.end_array();
  w.key("rows");
  w.begin_array();
  for (const engine::Row& row : rows) {
    w.begin_object();
    w.key("name");
    w.string(row.label());
    w.key("words");
    w.string(engine::row_words(row));
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

std::string choices_start_script() {
  // JSON can stand as a JavaScript expression, so the text is assigned directly without parsing.
  return "globalThis.TARVIK_CHOICES = " + choices_json(engine::profile_table(), engine::row_table()) + ";\n" +
         "globalThis.TARVIK_COLUMNS = " + track_columns_json(track_column_table()) + ";\n";
}

}  // namespace tarvik::app::readout
