// The readout's lists and release panel: one row per track and per file not
// added, and the release as a whole against its level.
#include <cmath>

#include "tarvik/app/engine/export.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/readout/readout.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/app/release/scan.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/utf8.hpp"

namespace tarvik::app::readout {

using model::FlaggedEntry;
using model::FlaggedJson;
using model::Model;
using model::ReleasePanel;
using model::TrackEntry;
using model::TrackJson;
using model::release_base;
using runtime::elapsed_s;

namespace {

// A landing this far from the release level, or nearer, keeps its promise.
constexpr double promise_db = 0.3;

// Where a track lands: its exported master's loudness, else its prediction.
std::optional<double> landing(const TrackEntry& track) {
  // Both may be absent, and the track then takes no part in the release's mean or spread. A
  // measured but unexported master is not considered here, though track_rows does show it.
  return track.exported_lufs ? track.exported_lufs : track.predicted;
}

// The focused row's measured master, when it was made with the plan now
// shown for the focused session.
std::optional<double> measured_master(const Model& m, std::size_t index) {
  // An empty focus compares unequal to every index, so this test also covers the case of nothing
  // focused. Passing it means index is the focused row and a replan exists to compare plans with.
  if (m.focused != index || !m.session || !m.session->replan) return std::nullopt;
  const TrackEntry& track = m.tracks[index];
  if (!track.master_wave || !(track.master_wave->plan == m.session->replan->plan)) return std::nullopt;
  return track.master_wave->master_lufs;
}

// The last component of a path as the list shows it: trailing separators
// and "." steps ignored; none for a root, "." or "..".
std::optional<std::string> last_component(const std::filesystem::path& path) {
  // The view reads the path's own characters without a copy; the name is copied into a string on
  // return.
  std::string_view text = path.native();
  // Repeats because removing one ending can uncover another: "/music/a/./" loses its slash, then
  // "/.", leaving "/music/a" and the name "a". The size checks keep a lone "/" or "/." from being
  // cut to nothing.
  for (;;) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    if (text.size() > 2 && text.ends_with("/.")) {
      text.remove_suffix(2);
      continue;
    }
    break;
  }
  // With no slash the whole text is the name. For "/" the part after the slash is empty, which the
  // next test turns into no name.
  const std::size_t slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

}  // namespace

std::vector<TrackJson> track_rows(const Model& m) { return track_rows(m, track_column_table()); }

std::vector<TrackJson> track_rows(const Model& m, std::span<const TrackColumn> columns) {
  // Names are made for the whole list at once and matched to the tracks by index, so both must
  // keep the same order.
  const std::vector<std::string> names = Model::display_names(m.tracks);
  std::vector<TrackJson> rows;
  rows.reserve(m.tracks.size());
  for (std::size_t i = 0; i < m.tracks.size(); ++i) {
    const TrackEntry& t = m.tracks[i];
    TrackJson row;
    row.index = i;
    row.display = names[i];
    row.path = t.path;
    row.export_base = t.export_base;
    row.state = t.state;
    row.analysed = t.analysis != nullptr;
    // An exported loudness wins over a measured one. The prediction is kept out of this key and
    // goes into predicted_lufs, so a reader can tell them apart.
    row.landed_lufs = t.exported_lufs ? t.exported_lufs : measured_master(m, i);
    row.export_gain_db = t.export_gain_db;
    row.predicted_lufs = t.predicted;
    // The difference uses the landed loudness, or the prediction when there is none, and needs a
    // release level. At a level of -14, a track at -14.2 has a delta of -0.2 and is within the
    // promise; one at -13.5 has +0.5 and is not.
    if (const auto v = row.landed_lufs ? row.landed_lufs : t.predicted; v && m.release_level) {
      row.delta_db = *v - *m.release_level;
      row.within_promise = std::fabs(*row.delta_db) <= promise_db;
    }
    row.provisional = t.provisional;
    // Needs an analysis whose plan holds a clipper and whose target allows clipping; a null
    // analysis gives false.
    row.clipper_used = t.analysis && t.analysis->plan.clipper && t.analysis->target.clip_when_needed;
    row.adjustments = t.controls.describe();
    row.error = t.error;
    // Stage, fraction and passes are taken from a single reading, so they belong together.
    if (t.progress) {
      const auto reading = t.progress->read();
      row.stage = reading.stage;
      row.fraction = reading.fraction;
      row.pass = reading.passes;
    }
    if (t.analysis_started) row.seconds = elapsed_s(*t.analysis_started);
    if (t.stage) row.route = std::string(*t.stage);
    if (t.source_peaks) row.clips = engine::clipping_note(t.source_peaks->first, t.source_peaks->second);
    row.title = t.title;
    row.artist = t.artist;
    row.isrc = t.isrc;
    row.title_suggestion = t.title_suggestion;
    // A column without a value function is skipped, so column_values can be shorter than the
    // column list; each value carries its field name for that reason.
    for (const TrackColumn& column : columns)
      if (column.value) row.column_values.emplace_back(column.field, column.value(t));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Gathers the landings and counts in one pass over the tracks, then derives the mean, misses and
// spread from the landings.
ReleasePanel release_panel(const Model& m) {
  ReleasePanel p;
  p.tracks = m.tracks.size();
  std::vector<double> landings;
  std::size_t cache_bytes = 0;
  for (const TrackEntry& t : m.tracks) {
    if (const auto v = landing(t)) landings.push_back(*v);
    if (t.analysis) {
      ++p.analysed;
      cache_bytes += t.analysis->cache_bytes();
      // Counted inside the analysis test, so a track still waiting for its analysis is not
      // reported as unpredicted.
      if (!t.predicted) ++p.unpredicted;
    }
    if (t.provisional) ++p.provisional;
    if (t.controls.moved()) ++p.carried_adjustments;
    // A title made of white space counts as missing.
    if (!t.title || core::trim_white(*t.title).empty()) ++p.untitled;
  }
  // Zero stands in for an absent level here; the sentence and the count of misses depend on
  // release_level itself, not on this zero.
  p.asked_lufs = m.asked_level.value_or(0.0);
  p.target_lufs = m.release_level.value_or(0.0);
  if (m.release_level) {
    // Stays empty when no track has a landing, which also avoids a division by zero.
    std::optional<double> mean;
    if (!landings.empty()) {
      double sum = 0.0;
      for (const double v : landings) sum += v;
      mean = sum / static_cast<double>(landings.size());
    }
    p.sentence = release::sentence(p.asked_lufs, *m.release_level, mean, m.level_moved, m.nothing_holds);
    for (const double v : landings)
      if (std::fabs(v - *m.release_level) > promise_db) ++p.missed_promise;
  }
  p.spread_db = release::spread(landings);
  p.acceptance_db = release::max_spread_db;
  // Without a spread the release does not hold. A spread equal to the limit still does.
  p.holds = p.spread_db && *p.spread_db <= release::max_spread_db;
  p.moved = m.level_moved;
  p.nothing_holds = m.nothing_holds;
  p.scanning = m.scanning;
  // The cover gets a name when both image data and type are present and the type has a known
  // extension; otherwise cover_named is left as it was built.
  if (!m.metadata.cover.empty() && !m.metadata.cover_mime.empty()) {
    // Only the type is asked: no copy of the image.
    const io::tags::Cover type_only{m.metadata.cover_mime, {}};
    if (const auto extension = type_only.extension())
      p.cover_named = release_base(m) + "." + std::string(*extension);
  }
  p.folder = m.release_folder_name();
  p.folder_edited = m.folder_edited;
  p.colliding_names = Model::colliding_bases(m.tracks);
  p.cached = p.analysed;
  // Decimal megabytes: 250,000,000 bytes show as 250. The budget is divided the same way, so the
  // two can be compared.
  p.cache_mb = static_cast<double>(cache_bytes) / 1e6;
  p.cache_budget_mb = static_cast<double>(runtime::cache_budget_bytes()) / 1e6;
  return p;
}

std::vector<FlaggedJson> flagged_rows(std::span<const FlaggedEntry> flagged) {
  std::vector<FlaggedJson> rows;
  rows.reserve(flagged.size());
  for (std::size_t i = 0; i < flagged.size(); ++i) {
    const FlaggedEntry& f = flagged[i];
    const auto name = last_component(f.path);
    // A path with no usable last component, such as "/" or "..", is shown whole.
    rows.push_back(FlaggedJson{.index = i,
                               .display = name ? core::utf8_lossy(*name) : core::display_path(f.path),
                               .path = f.path,
                               .words = f.words});
  }
  return rows;
}

}  // namespace tarvik::app::readout
