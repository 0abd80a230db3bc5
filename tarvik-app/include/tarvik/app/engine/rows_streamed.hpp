#pragma once
// The delivery rows of an export made from a master that is never held
// whole: the master is rendered and handed on block by block, and every
// reader of it (the master's measurements, each rate's conversion, each
// file's quantiser and writer) takes its blocks as they come. A row that
// converts needs its conversion's whole true peak before its first sample
// is known: the first render feeds the measurements, every rate's
// conversion (measured, and written beside its final name as if it needed
// no hold) and the files at the master's own rate; a conversion whose peak
// is over the ceiling has its files removed and written again, held, from
// a second render. The files, sentences and figures are those of the whole
// master's delivery.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarvik/app/engine/names.hpp"
#include "tarvik/core/buffer.hpp"
#include "tarvik/core/error.hpp"
#include "tarvik/io/tags.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::app::engine {

// Receives the master as it is made: frames [skip, skip + count) of
// block[c] continue channel c (`core::chain::MasterTaker` and the
// render's observers hand on blocks this way).
using MasterBlocks = std::function<void(core::Channels block, std::size_t skip, std::size_t count)>;

// Renders the master once more, handing every frame of it to `take` in
// order; a failed render is its sentence.
using MasterSource = std::function<core::Result<void>(const MasterBlocks& take)>;

// The master's shape and what is to be written of it.
struct StreamedRows {
  std::size_t channels = 0;
  std::size_t frames = 0;
  double sample_rate = 0.0;                   // Hz
  std::vector<Row> rows;                      // accepted rows, in order
  std::vector<io::write::Container> formats;  // containers, in order
  std::filesystem::path folder;               // where the files go (it exists)
  std::string base;                           // base name of every file
  std::optional<io::tags::Tags> tags;         // written into every file
  double ceiling_dbtp = 0.0;                  // dBTP
};

// One row as delivered.
struct StreamedRow {
  // True peak of the row's conversion as held, dBTP; none at the master's rate.
  std::optional<double> converted_peak_dbtp;
  // Gain the ceiling's hold applied after conversion, dB; 0 when none.
  double hold_gain_db = 0.0;
  std::vector<std::filesystem::path> files;  // one per container, in order
};

struct RowsDelivered {
  std::optional<double> lufs;  // integrated loudness of the master, LUFS
  double true_peak_dbtp = 0.0;  // true peak of the master, dBTP
  std::optional<double> lra;   // loudness range of the master, LU
  std::vector<StreamedRow> rows;  // one per row, in order
  unsigned renders = 0;           // times the master was rendered (2 when a conversion is held)
};

// Delivers every row of `rows` in every container from the master `master`
// renders, and measures the master on the way. Fails with the first
// sentence in the order a whole master's delivery meets them (a row's
// conversion, then its files in order), or with the render's; files already
// written stay. Holds pieces only: nothing grows with the master's length.
core::Result<RowsDelivered> deliver_rows_streamed(const MasterSource& master, const StreamedRows& rows);

}  // namespace tarvik::app::engine
