#pragma once
// The commands that edit a track's texts and export name and the release's
// texts, cover and folder name. They work while the masters are made; while
// an export writes each is refused with the busy sentence (model::flow::export_edit),
// since the export reads them until its report is written. Each takes the
// model's lock itself and sends a readout after a change; a refusal changes
// nothing and sends none. Must be called without holding the lock.
#include <cstdint>
#include <span>
#include <string>

#include "tarvik/app/commands/command.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/model/payload.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::commands {

// "set_track_field": `value` trimmed of white space, then by `field`:
// "title", "artist", "isrc" (blank: none), "export_base" (checked as a file
// name, kept by renumbering), "export_base_default" (back to the numbered
// default; `value` unused). Refuses "no such track" and "no field called {}".
core::Result<void> set_track_field(const model::AppHandle& app, std::uint64_t index, const std::string& field,
                                   const std::string& value);

// "use_suggested_titles": every track without a title takes its suggestion.
core::Result<void> use_suggested_titles(const model::AppHandle& app);

// "set_metadata": the six release texts as sent, untrimmed; the stored cover
// stays and the argument's cover fields are ignored.
core::Result<void> set_metadata(const model::AppHandle& app, const model::MetadataJson& metadata);

// "set_cover": the JPEG or PNG file becomes the release's cover; answers
// "{name}, {n} bytes, {mime}". The file is read before the lock is taken; its
// refusal keeps the old cover.
core::Result<std::string> set_cover(const model::AppHandle& app, const std::string& path);

// "clear_cover": no cover.
core::Result<void> clear_cover(const model::AppHandle& app);

// "set_release_folder": the name trimmed; a blank name gives the folder back
// to the release's own name, any other is checked as a file name.
core::Result<void> set_release_folder(const model::AppHandle& app, const std::string& name);

// The rows of "set_track_field", "use_suggested_titles", "set_metadata",
// "set_cover", "clear_cover" and "set_release_folder".
std::span<const Command> release_data_commands();

}  // namespace tarvik::app::commands
