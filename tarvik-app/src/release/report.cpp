/*
 * Lays out the plain-text report of a release: a head, a table of tracks, the loudness spread,
 * then what was and was not delivered for each track. Cells are turned into text first, because a
 * column's width is known only after every row has been seen.
 */
#include "tarvik/app/release/report.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "tarvik/app/release/scan.hpp"
#include "tarvik/core/numeric.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/core/utf8.hpp"

namespace tarvik::app::release {

namespace {

using core::text::format;

constexpr std::string_view dash = "—";

// A typed text as printed: trimmed, or the dash when empty or absent.
std::string shown(std::string_view s) {
  const std::string_view t = core::trim_white(s);
  return std::string(t.empty() ? dash : t);
}
// Absent and blank texts look the same in the report.
std::string shown_opt(const std::optional<std::string>& s) { return s ? shown(*s) : std::string(dash); }

std::string number_or_dash(const std::optional<double>& v, bool one_decimal) {
  if (!v) return std::string(dash);
  return one_decimal ? format("{:.1}", *v) : format("{:.2}", *v);
}

// m:ss of a duration rounded to the nearest second (halves away from zero);
// negative and NaN durations show 0:00.
std::string length_text(double seconds) {
  // Minutes are not folded into hours: 185.4 s gives 3:05 and 3700 s gives 61:40.
  const std::uint64_t s = core::round_frames(seconds);
  return format("{}:{:02}", s / 60, s % 60);
}

constexpr std::size_t columns = 8;
using Row = std::array<std::string, columns>;
// Text columns are padded on the right, numbers on the left.
constexpr std::array<bool, columns> pad_right = {false, true, true, true, false, false, false, false};

// Each width must be at least the character count of its cell, or the unsigned subtraction for the
// padding wraps round. The caller takes the widths from the same rows it prints.
void append_row(std::string& out, const Row& row, const std::array<std::size_t, columns>& widths) {
  std::string line;
  for (std::size_t c = 0; c < columns; ++c) {
    // Counted in characters, not bytes: the dash is several bytes long but fills one column.
    const std::size_t n = core::text::char_count(row[c]);
    const std::string pad(widths[c] - n, ' ');
    // In a column six wide, "-9.50" becomes " -9.50", while a left-aligned text gets its spaces
    // after it.
    line += pad_right[c] ? row[c] + pad : pad + row[c];
    line += "  ";
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out += line;
  out += '\n';
}

}  // namespace

std::optional<std::string> release_report(const ReleaseInfo& release, std::span<const TrackOutcome> outcomes) {
  // A single track has nothing to be compared with, so it gets no report.
  if (outcomes.size() < 2) return std::nullopt;
  std::string out;

  const std::string_view year = core::trim_white(release.year);
  out += format("{} — {}{}\n", shown(release.album_artist), shown(release.album),
                year.empty() ? std::string() : format(" ({})", year));
  out += format("label      {}\n", shown(release.label));
  out += format("catalogue  {}\n", shown(release.catalogue));
  out += format("genre      {}\n", shown(release.genre));
  if (release.cover) {
    const CoverInfo& c = *release.cover;
    out += format("cover      {}, {}, {} × {} px\n", c.name, c.kind, c.width, c.height);
  } else {
    out += format("cover      {}\n", dash);
  }
  out += '\n';

  std::vector<Row> rows;
  rows.reserve(outcomes.size() + 1);
  // The header is a row like the others, so its labels count towards the widths. The order here
  // must match the cells below and pad_right.
  rows.push_back({"#", "title", "artist", "ISRC", "length", "LUFS", "dBTP", "LU"});
  for (const TrackOutcome& t : outcomes) {
    rows.push_back({format("{}", t.number), shown_opt(t.title), shown_opt(t.artist), shown_opt(t.isrc),
                    length_text(t.seconds), number_or_dash(t.lufs, false), number_or_dash(t.true_peak_dbtp, false),
                    number_or_dash(t.lra, true)});
  }
  std::array<std::size_t, columns> widths{};
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < columns; ++c) widths[c] = std::max(widths[c], core::text::char_count(row[c]));
  }
  for (const Row& row : rows) append_row(out, row, widths);

  std::vector<double> measured;
  for (const TrackOutcome& t : outcomes) {
    // A track without a loudness is left out rather than voiding the comparison. With one value
    // left the line shows 0.00 dB, with none the dash.
    if (t.lufs) measured.push_back(*t.lufs);
  }
  const std::optional<double> s = spread(measured);
  out += '\n';
  out += s ? format("loudest to quietest: {:.2} dB\n", *s) : format("loudest to quietest: {}\n", dash);

  for (const TrackOutcome& t : outcomes) {
    out += '\n';
    out += format("{} {}\n", t.number, shown_opt(t.title));
    for (const std::string& d : t.delivered) out += format("   {}\n", d);
    for (const std::string& k : t.skipped) out += format("   not delivered: {}\n", k);
  }
  return out;
}

std::string release_report_name(std::string_view base) { return format("{} report.txt", base); }

}  // namespace tarvik::app::release
