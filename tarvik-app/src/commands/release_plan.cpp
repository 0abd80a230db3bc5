/*
 * Works out what a release export would produce for given row labels and container words: the file
 * names, and the rows it would skip. The command entry reads the arguments, and
 * release_export_names parses them and derives the plan from the model's tracks, cover and base
 * name. A word that does not parse ends the call with that word's error, so a partial plan is not
 * returned.
 */
#include "tarvik/app/commands/release_plan.hpp"

#include <algorithm>

#include "tarvik/app/engine/export_request.hpp"
#include "tarvik/app/release/folder.hpp"
#include "tarvik/app/release/report.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

using core::text::format;
using io::write::Container;

core::Result<model::PlannedExport> release_export_names(model::AppState& state, const std::vector<std::string>& rows,
                                                 const std::vector<std::string>& containers, bool mp3) {
  // Held to the end, so that the track files, the cover and the base name all come from one state
  // of the model.
  const model::ModelGuard model = lock(state);
  std::vector<engine::Row> parsed_rows;
  for (const std::string& label : rows) {
    auto row = engine::parse_row(label);
    if (!row) return std::unexpected(std::move(row.error()));
    parsed_rows.push_back(*row);
  }
  std::vector<Container> parsed_containers;
  for (const std::string& word : containers) {
    auto container = engine::parse_container(word);
    if (!container) return std::unexpected(std::move(container.error()));
    parsed_containers.push_back(*container);
  }
  const std::vector<release::TrackFiles> files = model->release_track_files();

  model::PlannedExport plan;
  plan.names = release::release_planned_names(files, parsed_rows, parsed_containers, mp3);
  plan.skipped = release::release_planned_skips(files, parsed_rows, mp3);
  // The cover is planned as a separate file when WAV or AIFF is among the containers; FLAC alone
  // adds no cover name.
  const bool beside_audio = std::ranges::any_of(
      parsed_containers, [](Container c) { return c == Container::Wav || c == Container::Aiff; });
  if (const auto cover = model->cover(); cover && beside_audio) {
    const auto extension = cover->extension();
    plan.names.push_back(format("{}.{}", model::release_base(*model), extension ? *extension : std::string_view("png")));
  }
  // The report is planned from two tracks up; a single track gets none.
  if (model->tracks.size() >= 2) plan.names.push_back(release::release_report_name(model::release_base(*model)));
  return plan;
}

namespace {

Outcome release_export_names_row(const model::AppHandle& app, const calls::Args& args) {
  auto rows = args.texts("rows");
  if (!rows) return std::unexpected(rows.error());
  auto containers = args.texts("containers");
  if (!containers) return std::unexpected(containers.error());
  auto mp3 = args.flag("mp3");
  if (!mp3) return std::unexpected(mp3.error());
  return json_reply(release_export_names(*app.state, *rows, *containers, *mp3));
}

}  // namespace

std::span<const Command> release_plan_commands() {
  static const Command rows[] = {
      {"release_export_names", Runs::main, release_export_names_row},
  };
  // The table is static because the span only points at it and must outlive this call.
  return rows;
}

}  // namespace tarvik::app::commands
