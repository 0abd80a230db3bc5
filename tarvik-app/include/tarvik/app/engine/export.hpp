#pragma once
// Export of one master: every file of one track's delivery in one call, and
// the functions that plan and describe an export before and after it runs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tarvik/app/engine/names.hpp"
#include "tarvik/app/engine/rows_streamed.hpp"
#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/delivery.hpp"
#include "tarvik/core/error.hpp"
#include "tarvik/io/mp3/lame.hpp"
#include "tarvik/io/tags.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::core::chain {
struct Plan;
}

namespace tarvik::app::engine {

// What one export is to write.
struct ExportRequest {
  std::filesystem::path folder;  // created with its parents when missing
  std::string base;              // base name of every file
  std::vector<Row> rows;         // delivery rows, in order
  std::vector<io::write::Container> formats;  // containers, in order
  std::optional<std::pair<std::string, io::tags::Cover>> cover;  // base name of the cover file, the image
  std::optional<io::tags::Tags> tags;  // written into every file
  bool mp3 = false;                    // also the 320 kbit/s MP3
  // Threads for the render's stages and for the work after it (the rows,
  // the MP3, the measurements, the files): 0 is one per core; 1 runs it one
  // piece after another. The files and the events are the same either way.
  unsigned workers = 0;
  // Bytes the MP3 may hold beyond the master (its conversion, encodes): it
  // waits for room before it starts. 0 is `beside_master_bytes` of the
  // master (with the MP3's own when one is made), at most half the memory
  // available when it starts.
  std::uint64_t memory_bytes = 0;
};

// Bytes per frame a command-line export of a track with `channels` channels
// holds at its peak, its audio only: one 64-bit copy (8 bytes per channel).
// The analysis holds the shaped signal alone (the source was shaped in
// place, the first limiter pass keeps neither its render nor its trace, and
// the master is rendered over the shaped signal); the export holds the
// master alone, each row's conversion made a piece at a time as its files
// are written. Pieces and the program's own memory come on top.
std::uint64_t export_peak_bytes_per_frame(std::size_t channels);

// Bytes an export's MP3 may hold beside a master of `frames` × `channels` by
// default, besides its own: half a 64-bit copy (the rows hold only pieces).
std::uint64_t beside_master_bytes(std::uint64_t frames, std::size_t channels);

// One delivery written with more bits than its source had.
struct Widened {
  std::string note;  // the word-length note
  Row row;
  std::uint32_t source_bits = 0;
};

// What one export did.
struct ExportReport {
  std::optional<double> lufs;            // integrated loudness of the master, LUFS
  std::optional<double> true_peak_dbtp;  // true peak of the master, dBTP
  // The highest true peak of the files delivered, dBTP: a row converted to
  // another rate, and the MP3 decoded, can peak above the master. None when
  // no file was delivered.
  std::optional<double> delivered_peak_dbtp;
  std::optional<double> lra;             // loudness range of the master, LU
  std::vector<std::filesystem::path> files;  // masters in writing order, then the cover
  std::vector<std::pair<Row, std::string>> refused;  // rows the source's rate refused, then the MP3
  std::vector<std::string> skipped;   // the same refusals in words
  std::vector<Widened> widened;       // accepted rows deeper than the source
  std::vector<std::string> delivered;  // one line per delivered row, then "MP3 320"
  std::optional<std::filesystem::path> mp3;
  std::optional<core::chain::EncodeReport> mp3_report;
  double target_lufs = 0.0;  // the plan's target, LUFS
  double gain_db = 0.0;      // the plan's gain before the limiter, dB
  double seconds = 0.0;      // the master's length
  bool reached = false;      // lufs present and within hit_tolerance_db of target_lufs
};

// A landed loudness within this of its target counts as reached: one unit in
// the last place below 0.2 dB.
inline constexpr double hit_tolerance_db = 0.19999999999999998;

// Progress of an export, reported synchronously on the exporting thread.
struct ExportEvent {
  // Before (written false) and after (true) a master or MP3 file is written.
  struct File {
    std::string name;
    std::size_t index = 0;
    std::size_t total = 0;
    bool written = false;
  };
  // A stage begins: "render", "measure", "deliver" (with its row), "mp3".
  struct Stage {
    std::string name;
    std::optional<Row> row;
  };
  // Before and after the cover file is written.
  struct Cover {
    std::string name;
    bool written = false;
  };
  std::variant<File, Stage, Cover> event;
};

using ExportProgress = std::function<void(const ExportEvent&)>;

// Renders the master of `source` under `plan`, measures it and writes every
// accepted row in every container, the cover and the MP3, reporting each step.
// The first failure ends it with its sentence; files already written stay.
// (`export` is a C++ keyword.)
core::Result<ExportReport> export_master(const core::AudioBuffer& source, const core::chain::Plan& plan,
                                         std::optional<std::uint32_t> source_bits, const ExportRequest& request,
                                         const ExportProgress& progress);

// The same export of a `source` the caller gives up (left empty): the master
// is rendered in its memory, so the two are never held together. The files,
// the report, the events and the refusals are those of `export_master`.
core::Result<ExportReport> export_master_giving_up(core::AudioBuffer&& source, const core::chain::Plan& plan,
                                                   std::optional<std::uint32_t> source_bits,
                                                   const ExportRequest& request, const ExportProgress& progress);

// A master never held: `render` renders it again at each call, handing
// every frame on in order; `channels` × `frames` at `sample_rate` Hz;
// `measured`, what a pass that made the same frames already measured of it.
struct StreamedMaster {
  MasterSource render;
  std::size_t channels = 0;
  std::size_t frames = 0;
  double sample_rate = 0.0;
  MeasuredAhead measured = {};
};

// The same export with the master never held: rendered from `source` (which
// stays) block by block and handed to the rows, twice when a conversion
// needs its ceiling's hold, and to the MP3's first pass with the rows'
// first render; each later encode of the MP3 renders it again. The files,
// the report, the events and the refusals are those of `export_master`; the
// rows' events come once their files are written.
core::Result<ExportReport> export_master_streamed(const core::AudioBuffer& source, const core::chain::Plan& plan,
                                                  std::optional<std::uint32_t> source_bits,
                                                  const ExportRequest& request, const ExportProgress& progress);

// The same export of `master`, already rendered from `source` under `plan`
// (the analysis' own master when `plan` is the analysis' plan): nothing is
// rendered again; the files, the report and the events are the same.
core::Result<ExportReport> export_rendered(const core::AudioBuffer& source, const core::AudioBuffer& master,
                                           const core::chain::Plan& plan, std::optional<std::uint32_t> source_bits,
                                           const ExportRequest& request, const ExportProgress& progress);

// The same export of `master` once its source is no longer held: `source_rate`
// is the source's rate in Hz, and the caller has already refused a source
// with samples that are not finite numbers.
core::Result<ExportReport> export_rendered_alone(double source_rate, const core::AudioBuffer& master,
                                                 const core::chain::Plan& plan,
                                                 std::optional<std::uint32_t> source_bits,
                                                 const ExportRequest& request, const ExportProgress& progress);

// The same export of a master `master` renders block by block (twice when
// a conversion not in `master.measured` needs its ceiling's hold), once its
// source is no longer held: `source_rate` is the source's rate in Hz, and
// the caller has already refused a source with samples that are not finite
// numbers. An MP3 is made as `export_master_streamed` makes it, from renders
// of `master`; with its conversion's peak measured ahead, its held encode
// rides on the rows' first render. The rows' events come once their files
// are written.
core::Result<ExportReport> export_streamed_alone(double source_rate, const StreamedMaster& master,
                                                 const core::chain::Plan& plan,
                                                 std::optional<std::uint32_t> source_bits,
                                                 const ExportRequest& request, const ExportProgress& progress);

// The MP3 is made from the 44.1 kHz audio.
inline constexpr Row mp3_row{44100.0, true};

// The MP3 bytes of `master` (at another rate) converted to the MP3's rate,
// each sample multiplied by the ceiling's hold (`hold_db`, none for none) and
// then by the trim (`trim_db`, dB; 0 leaves it untouched) as it becomes the
// encoder's 32-bit sample: the bytes the codec gives for the whole
// conversion so held and trimmed, with the conversion never held whole.
// One or two channels; the converter's or the encoder's sentence when it
// fails.
core::Result<std::vector<std::uint8_t>> converted_mp3_bytes(const core::AudioBuffer& master,
                                                           std::optional<double> hold_db, double trim_db,
                                                           const io::mp3::Lame& lame);

// Why a row cannot be made from a source at `source_rate` Hz (the export
// never raises the rate); none when it can.
std::optional<std::string> row_refusal(const Row& row, double source_rate);

// The file names the export would write, without repeats (no cover).
std::vector<std::string> planned_names(const ExportRequest& request, double source_rate);

// The rates (Hz) the export converts a master at `source_rate` Hz to for
// the files and the MP3 it would write, each once, in the order first met.
std::vector<double> conversion_rates(const ExportRequest& request, double source_rate);

// Why the export would write no file at all, checked before anything is
// made: "nothing to write: choose at least one bit depth and one file type,
// or MP3 320" when nothing was asked, else "nothing to write: " and the
// first refused row's reason (the MP3's when it is the only thing asked).
// None when at least one file would be written.
std::optional<std::string> nothing_to_write_refusal(const ExportRequest& request, double source_rate);

// The deliveries the export would skip, in words, without repeats.
std::vector<std::string> planned_skips(const ExportRequest& request, double source_rate);

// The window's notes for widened word lengths, without repeats.
std::vector<std::string> note_lines(const std::vector<Widened>& widened);

// The log's lines for widened word lengths: one per distinct note.
std::vector<std::string> note_log_lines(const std::vector<Widened>& widened);

// "target -14.0 LUFS, landed -14.03 LUFS — reached" and its other forms.
std::string landing_line(std::optional<double> landed, bool reached, double target);

// The note for a source that reaches full scale (sample peak ≥ −0.1 dBFS or
// true peak > 0 dBTP); none otherwise.
std::optional<std::string> clipping_note(double sample_peak_dbfs, double true_peak_dbtp);

}  // namespace tarvik::app::engine
