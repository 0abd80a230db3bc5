#pragma once
// The "export" worker: what the export command hands it, and its start.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvik/app/commands/export_tracks.hpp"
#include "tarvik/app/engine/names.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/release/folder_lock.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::app::commands {

// One release export, as checked by the command.
struct ExportWork {
  std::vector<ExportJob> jobs;                  // the analysed tracks, in list order
  double release_level = 0.0;                   // LUFS
  std::optional<std::filesystem::path> staging; // "{name} (writing…)"; none for one track
  std::filesystem::path final_folder;           // the chosen folder itself for one track
  std::vector<engine::Row> rows;
  std::vector<io::write::Container> containers;
  bool mp3 = false;
  std::string release_base;                     // names the cover and the report
  bool several = false;                         // two or more tracks in the list
  // The folders held for the export's run (see lock_release_folder), given
  // up when it ends.
  std::shared_ptr<std::vector<release::FolderLock>> holds;
};

// Starts the worker on a thread of its own (`spawn_guarded`); it ends with
// one "export-done" and a readout, also after a fault or when no thread
// could be started. The caller has set the exporting flag.
void start_export_worker(const model::AppHandle& app, ExportWork work);

// The last normal component of `path` as display text ("" when none), also
// when `path` ends in a separator.
std::string last_component(const std::filesystem::path& path);

// Removes an old staging folder (release::clear_staging_folder unless a test
// replaced it); the failure is the system's reason.
std::optional<std::string> clear_old_staging(const std::filesystem::path& staging);

}  // namespace tarvik::app::commands
