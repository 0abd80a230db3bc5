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
// what a spool kept of it (`ConversionSpool`) or, where none could be kept,
// from a second render. A conversion whose peak was measured before the delivery
// (by `ConversionPeaks`, from a pass that made the same master) is written,
// held as it asks, by the first render, which then is the only one. The
// files, sentences and figures are those of the whole master's delivery.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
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

// A conversion of the master to `rate` (Hz) and its true peak (dBTP, before
// any hold).
struct ConversionPeak {
  double rate = 0.0;
  double dbtp = 0.0;
};

// What is already known of a streamed master, measured on a pass that made
// the very same frames: its conversions' peaks (rates absent are measured
// by the delivery's own render) and its integrated loudness (LUFS, the inner
// value absent as integrated_loudness leaves it; none: measured again).
struct MeasuredAhead {
  std::vector<ConversionPeak> conversions;
  std::optional<std::optional<double>> lufs;
};

// The true peak (dBTP) measured ahead for the conversion to `rate` (Hz);
// none: its delivery measures it.
std::optional<double> conversion_peak_ahead(const MeasuredAhead& measured, double rate);

// The true peaks of a master's conversions to `rates` (Hz), measured from
// its frames as another pass hands them on, each conversion on a thread of
// its own behind a bounded pipe (so the pass waits for the slowest). A pass
// that hands on its first frame again starts the measures over: the last
// pass is the one measured. Holds pieces only.
class ConversionPeaks {
 public:
  // Of a master of `channels` × `frames` at `sample_rate` Hz; rates that do
  // not convert it (its own, or above it) are not measured.
  ConversionPeaks(std::size_t channels, std::size_t frames, double sample_rate, const std::vector<double>& rates);
  ~ConversionPeaks();
  ConversionPeaks(const ConversionPeaks&) = delete;
  ConversionPeaks& operator=(const ConversionPeaks&) = delete;

  // Frames [skip, skip + count) of block[c] are the master's from frame
  // `at` on (as a `core::chain::MasterTaker` hands them).
  void take(const std::vector<std::vector<double>>& block, std::size_t skip, std::size_t at, std::size_t count);

  // Ends the measures: the peaks of the conversions that were handed every
  // frame of the last pass, in order and once, and did not fail; none when
  // its frames did not come so.
  std::vector<ConversionPeak> finish();

 private:
  struct Running;
  std::unique_ptr<Running> running_;
  std::size_t channels_;
  std::size_t frames_;
  double sample_rate_;
  std::vector<double> rates_;  // those that convert the master, each once
  std::size_t next_ = 0;       // the master's frame expected next
  bool in_order_ = true;
};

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
  MeasuredAhead measured = {};                // of this master, before its render
  // Conversions not measured ahead are kept in a spool in `folder` while
  // their peak is measured, where the folder's file system allows it and
  // has room; false: a held one is rendered again.
  bool spool = true;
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
  // Times the master was rendered: 2 when a conversion neither measured
  // ahead nor kept in a spool is held.
  unsigned renders = 0;
};

// Delivers every row of `rows` in every container from the master `master`
// renders, and measures the master on the way. Fails with the first
// sentence in the order a whole master's delivery meets them (a row's
// conversion, then its files in order), or with the render's; files already
// written stay. Holds pieces only: nothing grows with the master's length.
core::Result<RowsDelivered> deliver_rows_streamed(const MasterSource& master, const StreamedRows& rows);

}  // namespace tarvik::app::engine
