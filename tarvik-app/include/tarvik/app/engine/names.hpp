#pragma once
// Delivery rows and the names of every file written for a track: proposing a
// base name from a source file's name, testing a typed one, repairing any
// text into a safe one.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/io/write.hpp"

namespace tarvik::app::engine {

// One delivery row: the delivered sample rate in Hz and the word length
// (hi: 24-bit, else 16-bit).
struct Row {
  double rate;
  bool hi;

  // The whole of `row_table()`, in its order.
  static std::vector<Row> delivery_set();
  // "16-44.1", "24-44.1", "24-48".
  std::string label() const;
  bool operator==(const Row&) const = default;
};

// "24-bit / 44.1 kHz".
std::string row_words(const Row& row);

// A rate in kHz as every name and sentence says it: one decimal, none when
// whole ("44.1", "48", "22.1").
std::string khz_text(double rate);

// The delivery rows, written once: 44.1 kHz 16-bit, 44.1 kHz 24-bit, 48 kHz
// 24-bit. Parsing, the usage text, the page's boxes and the default set are
// made from it; each row's name, words and file names come from its rate and
// depth, and a row above the source's rate is skipped (`row_refusal`).
std::span<const Row> row_table();

// The row of `table` whose label is exactly `text`; none otherwise.
std::optional<Row> find_row(std::string_view text, std::span<const Row> table);

// The rows' labels joined by ",": "16-44.1,24-44.1,24-48".
std::string row_labels(std::span<const Row> table);

// "wav", "aiff", "flac".
std::string_view container_extension(io::write::Container container);

// The name of a master file: "{base} {label}.{extension}".
std::string file_name(std::string_view base, const Row& row, io::write::Container container);

// The stem without mastering words ("unmastered", "premaster copy", …) and
// stray brackets and dashes; "master" when nothing is left.
std::string export_stem(std::string_view stem);

// The proposed base of a track's files: the cleaned stem ending in "master".
std::string default_export_base(std::string_view stem);

// Any text made into a safe base name (no forbidden, control or invisible
// characters, at most 242 bytes, no dot at either end, so that no file of it
// is hidden, not a reserved device name); never empty.
std::string repair_base(std::string_view text);

// Nothing when a typed base name can be used, else the sentence saying why.
std::optional<std::string> check_export_base(std::string_view name);

// Whether the part before the first "." is a device name Windows reserves.
bool is_reserved(std::string_view name);

// The base of a release's own files from its title or folder name.
std::string release_file_base(std::string_view title);

// "01 - Intro" → "Intro": the name after a one- or two-digit track number and
// its separators; none when there is no such number or nothing follows it.
std::optional<std::string> after_track_number(std::string_view name);

// With two or more stems that all start with a track number, the stems
// without it; otherwise the stems unchanged.
std::vector<std::string> release_stems(const std::vector<std::string>& stems);

}  // namespace tarvik::app::engine
