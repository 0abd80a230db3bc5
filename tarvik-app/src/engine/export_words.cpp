// The planning and describing half of the export: pure functions over a
// request, a source rate and the export's report.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tarvik/app/engine/export.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::engine {
namespace {

using core::text::format;

// Keeps the order of first appearance, which is the order the lines and names come out in. The
// search is linear, which suits the short lists built here.
void add_once(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

}  // namespace

std::optional<std::string> row_refusal(const Row& row, double source_rate) {
  // A rate equal to the source's passes: a 44100 Hz source refuses a 48000 Hz row but takes a
  // 44100 Hz one. Written as a negated comparison, a NaN source rate refuses nothing.
  if (!(source_rate < row.rate)) return std::nullopt;
  return format("the source is {} kHz, and the export does not raise the sample rate", khz_text(source_rate));
}

// Refused rows are dropped silently here; planned_skips gives their reasons. Without any format
// the rows add no names, so only the MP3 can.
std::vector<std::string> planned_names(const ExportRequest& request, double source_rate) {
  std::vector<std::string> names;
  for (const Row& row : request.rows) {
    if (row_refusal(row, source_rate)) continue;
    for (const auto container : request.formats) add_once(names, file_name(request.base, row, container));
  }
  if (request.mp3 && !row_refusal(mp3_row, source_rate)) add_once(names, format("{}.mp3", request.base));
  return names;
}

// A rate equal to the source needs no conversion and a higher one is refused, so only lower rates
// remain, each once: a 96000 Hz source with rows at 96000, 48000, 44100 and 48000 gives {48000,
// 44100}. Rows count only when some format will be written from them.
std::vector<double> conversion_rates(const ExportRequest& request, double source_rate) {
  std::vector<double> rates;
  const auto add = [&](const Row& row) {
    if (row.rate != source_rate && !row_refusal(row, source_rate) && std::ranges::find(rates, row.rate) == rates.end())
      rates.push_back(row.rate);
  };
  if (!request.formats.empty()) std::ranges::for_each(request.rows, add);
  if (request.mp3) add(mp3_row);
  return rates;
}

// Asks planned_names first, so a refusal appears exactly when the plan is empty; the rest only
// picks which reason to show.
std::optional<std::string> nothing_to_write_refusal(const ExportRequest& request, double source_rate) {
  if (!planned_names(request, source_rate).empty()) return std::nullopt;
  const std::string nothing_asked = "nothing to write: choose at least one bit depth and one file type, or MP3 320";
  // An incomplete choice is reported before any rate problem, because changing the source would
  // not help while no row or no file type is chosen.
  if (!request.mp3 && (request.rows.empty() || request.formats.empty())) return nothing_asked;
  for (const Row& row : request.rows) {
    if (auto reason = row_refusal(row, source_rate)) return format("nothing to write: {}", *reason);
  }
  if (request.mp3) {
    if (auto reason = row_refusal(mp3_row, source_rate)) return format("nothing to write: {}", *reason);
  }
  return nothing_asked;
}

std::vector<std::string> planned_skips(const ExportRequest& request, double source_rate) {
  std::vector<std::string> skips;
  for (const Row& row : request.rows) {
    if (const auto reason = row_refusal(row, source_rate)) add_once(skips, format("{}: {}", row_words(row), *reason));
  }
  if (request.mp3) {
    if (const auto reason = row_refusal(mp3_row, source_rate))
      add_once(skips, format("MP3 320 (made from the 44.1 kHz file): {}", *reason));
  }
  return skips;
}

std::vector<std::string> note_lines(const std::vector<Widened>& widened) {
  std::vector<std::string> lines;
  for (const Widened& w : widened) {
    const unsigned depth = w.row.hi ? 24 : 16;
    // These are the depths read aloud with a leading vowel: "an 8-bit", "an 11-bit", "an 18-bit",
    // against "a 16-bit".
    const bool vowel = w.source_bits == 8 || w.source_bits == 11 || w.source_bits == 18;
    add_once(lines, format("{}-bit from {} {}-bit source: written as {}-bit as you asked (some distributors require "
                           "it), but it holds no more detail than the {}-bit original.",
                           depth, vowel ? "an" : "a", w.source_bits, depth, w.source_bits));
  }
  return lines;
}

// Groups the rows under each distinct note, in the order the notes first appear: note A on rows 1
// and 3 and note B on row 2 give "row 1, row 3: A" and then "row 2: B".
std::vector<std::string> note_log_lines(const std::vector<Widened>& widened) {
  std::vector<std::string> notes;
  for (const Widened& w : widened) add_once(notes, w.note);
  std::vector<std::string> lines;
  for (const std::string& note : notes) {
    std::string rows;
    for (const Widened& w : widened) {
      if (w.note != note) continue;
      if (!rows.empty()) rows += ", ";
      rows += row_words(w.row);
    }
    lines.push_back(format("{}: {}", rows, note));
  }
  return lines;
}

std::string landing_line(std::optional<double> landed, bool reached, double target) {
  // Tested before `reached`, since without a measured loudness there is no landing to judge.
  if (!landed) return format("target {:.1} LUFS; loudness unmeasurable (silence?)", target);
  if (reached) return format("target {:.1} LUFS, landed {:.2} LUFS — reached", target, *landed);
  // The word carries the direction and fabs drops the sign: target -9.0 and landed -9.5 reads
  // "short by 0.50 dB".
  return format("target {:.1} LUFS, landed {:.2} LUFS — NOT reached, {} by {:.2} dB", target, *landed,
                *landed < target ? "short" : "over", std::fabs(*landed - target));
}

std::optional<std::string> clipping_note(double sample_peak_dbfs, double true_peak_dbtp) {
  // Either peak is enough: a sample peak of -0.3 dBFS with a true peak of +0.2 dBTP is noted. A
  // sample peak of exactly -0.1 counts, a true peak of exactly 0.0 does not, and a NaN never
  // triggers the note.
  if (!(sample_peak_dbfs >= -0.1) && !(true_peak_dbtp > 0.0)) return std::nullopt;
  return format("reaches full scale: sample peak {:+.1} dBFS, true peak {:+.1} dBTP; the source may be clipped",
                sample_peak_dbfs, true_peak_dbtp);
}

}  // namespace tarvik::app::engine
