#pragma once
// What the export of the whole release would write and skip, shown before
// the person exports: the body and row of the command "release_export_names".
#include <span>
#include <string>
#include <vector>

#include "tarvik/app/commands/command.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/model/payload.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::commands {

// Under the model's lock: every file of every track (distinct, first
// occurrence first), then the release cover "{base}.{ext}" when a cover is
// set and WAV or AIFF is chosen ("png" when the cover's type has no
// extension), then "{base} report.txt" for two or more tracks; and every
// skipped delivery. A row label or container word that does not read is
// the answer ("unknown row `{}`", "unknown container `{}`").
core::Result<model::PlannedExport> release_export_names(model::AppState& state, const std::vector<std::string>& rows,
                                                 const std::vector<std::string>& containers, bool mp3);

// The row of "release_export_names".
std::span<const Command> release_plan_commands();

}  // namespace tarvik::app::commands
