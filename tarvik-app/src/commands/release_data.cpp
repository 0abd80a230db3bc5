/*
 * Edits the titles, names, metadata and cover kept in the model for an export, and lists the
 * commands that do so. The setters share one path: take the model's lock, ask export_edit whether
 * the gate allows an edit, change the model, let go of the lock, then emit a readout. A refusal
 * returns before anything is changed or emitted. The command rows read and check their arguments
 * first, so a bad argument never reaches a setter.
 */
#include "tarvik/app/commands/release_data.hpp"

#include <optional>
#include <utility>

#include "tarvik/core/path_text.hpp"
#include "tarvik/app/engine/cover.hpp"
#include "tarvik/app/engine/names.hpp"
#include "tarvik/app/json/readers.hpp"
#include "tarvik/app/model/flow.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/core/utf8.hpp"

namespace tarvik::app::commands {

using core::text::format;

namespace {

// The text, or none when it is empty.
std::optional<std::string> unless_empty(std::string_view text) {
  // Keeps a cleared field apart from a filled one: the track then has no value at all, which is
  // what use_suggested_titles looks for.
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

// Picks the track's member by the field's name. The value is trimmed first, so one made only of
// white space clears a title, artist or ISRC.
core::Result<void> set_track_field(const model::AppHandle& app, std::uint64_t index, const std::string& field,
                                   const std::string& value) {
  model::ModelGuard model = lock(*app.state);
  if (auto allowed = model::flow::export_edit(model->gate()); !allowed) return allowed;
  // Compared at the full 64 bits before the cast, so the cast cannot turn a huge index into a
  // valid one.
  if (index >= model->tracks.size()) return core::fail("no such track");
  model::TrackEntry& track = model->tracks[static_cast<std::size_t>(index)];
  // A view, not a copy: whatever is kept in the track below has to be made into a string of its
  // own.
  const std::string_view text = core::trim_white(value);
  if (field == "title") {
    track.title = unless_empty(text);
  } else if (field == "artist") {
    track.artist = unless_empty(text);
  } else if (field == "isrc") {
    track.isrc = unless_empty(text);
  } else if (field == "export_base") {
    // Checked before either member is set, so a refused name leaves the old base and its edited
    // mark in place.
    if (auto refusal = engine::check_export_base(text)) return core::fail(std::move(*refusal));
    track.export_base = std::string(text);
    track.export_base_edited = true;
  } else if (field == "export_base_default") {
    // The mark goes before the renumbering, which is handed all the tracks and must find this one
    // as not edited.
    track.export_base_edited = false;
    model::Model::renumber_bases(model->tracks);
  } else {
    return core::fail(format("no field called {}", core::utf8_lossy(field)));
  }
  // The guard would otherwise hold the lock until the function returns; the readout is emitted
  // without it.
  model.unlock();
  readout::emit_readout(app);
  return {};
}

core::Result<void> use_suggested_titles(const model::AppHandle& app) {
  {
    model::ModelGuard model = lock(*app.state);
    if (auto allowed = model::flow::export_edit(model->gate()); !allowed) return allowed;
    // Titles already set are kept. One that was emptied through set_track_field counts as missing
    // and is filled again.
    for (model::TrackEntry& track : model->tracks)
      if (!track.title) track.title = track.title_suggestion;
  }
  readout::emit_readout(app);
  return {};
}

core::Result<void> set_metadata(const model::AppHandle& app, const model::MetadataJson& metadata) {
  {
    model::ModelGuard model = lock(*app.state);
    if (auto allowed = model::flow::export_edit(model->gate()); !allowed) return allowed;
    // Copied field by field because the same record also holds the cover's name, type and bytes.
    // Assigning the whole record would replace the cover set by set_cover.
    model::MetadataJson& kept = model->metadata;
    kept.album = metadata.album;
    kept.album_artist = metadata.album_artist;
    kept.year = metadata.year;
    kept.genre = metadata.genre;
    kept.label = metadata.label;
    kept.catalogue = metadata.catalogue;
  }
  readout::emit_readout(app);
  return {};
}

core::Result<std::string> set_cover(const model::AppHandle& app, const std::string& path) {
  // Up to 20 MiB from disk: read before the lock.
  auto cover = engine::read_cover(path);
  if (!cover) return std::unexpected(std::move(cover.error()));
  // Built now, because the name, type and bytes are moved out of `cover` below.
  std::string answer = format("{}, {} bytes, {}", cover->name, cover->bytes.size(), cover->mime);
  {
    model::ModelGuard model = lock(*app.state);
    // Asked only after the file was read, so a refused edit still costs the read, but the cover in
    // the model stays as it was.
    if (auto allowed = model::flow::export_edit(model->gate()); !allowed) return std::unexpected(std::move(allowed.error()));
    model->metadata.cover_name = std::move(cover->name);
    model->metadata.cover_mime = std::move(cover->mime);
    model->metadata.cover = model::CoverBytes(std::move(cover->bytes));
  }
  readout::emit_readout(app);
  return answer;
}

core::Result<void> clear_cover(const model::AppHandle& app) {
  {
    model::ModelGuard model = lock(*app.state);
    if (auto allowed = model::flow::export_edit(model->gate()); !allowed) return allowed;
    // The three members describe one cover and are cleared under one lock, so no reader holding
    // the lock sees a name without its bytes.
    model->metadata.cover_name.clear();
    model->metadata.cover_mime.clear();
    model->metadata.cover = model::CoverBytes();
  }
  readout::emit_readout(app);
  return {};
}

core::Result<void> set_release_folder(const model::AppHandle& app, const std::string& name) {
  model::ModelGuard model = lock(*app.state);
  if (auto allowed = model::flow::export_edit(model->gate()); !allowed) return allowed;
  const std::string_view text = core::trim_white(name);
  // An empty name, or one of white space alone, is not an error: it drops the chosen folder and
  // its edited mark.
  if (text.empty()) {
    model->release_folder.clear();
    model->folder_edited = false;
  } else {
    // Folder names pass the same check as a track's export base, and a refused one leaves the
    // earlier folder in place.
    if (auto refusal = engine::check_export_base(text)) return core::fail(std::move(*refusal));
    model->release_folder = std::string(text);
    model->folder_edited = true;
  }
  model.unlock();
  readout::emit_readout(app);
  return {};
}

std::span<const Command> release_data_commands() {
  static const Command rows[] = {
      {"set_track_field", Runs::main,
       [](const model::AppHandle& app, const calls::Args& args) -> Outcome {
         // Arguments are read one at a time, and the first that is missing or of the wrong kind
         // ends the call with its own error.
         auto index = args.index("index");
         if (!index) return std::unexpected(index.error());
         auto field = args.text("field");
         if (!field) return std::unexpected(field.error());
         auto value = args.text("value");
         if (!value) return std::unexpected(value.error());
         return null_reply(set_track_field(app, *index, *field, *value));
       }},
      {"use_suggested_titles", Runs::main,
       [](const model::AppHandle& app, const calls::Args&) -> Outcome {
         return null_reply(use_suggested_titles(app));
       }},
      {"set_metadata", Runs::main,
       [](const model::AppHandle& app, const calls::Args& args) -> Outcome {
         auto metadata = args.record<model::MetadataJson>("metadata", json::read_metadata);
         if (!metadata) return std::unexpected(metadata.error());
         return null_reply(set_metadata(app, *metadata));
       }},
      {"set_cover", Runs::main,
       [](const model::AppHandle& app, const calls::Args& args) -> Outcome {
         auto path = args.text("path");
         if (!path) return std::unexpected(path.error());
         // Answers with the text describing the cover, where the other rows here give a null
         // reply.
         return json_reply(set_cover(app, *path));
       }},
      {"clear_cover", Runs::main,
       [](const model::AppHandle& app, const calls::Args&) -> Outcome {
         return null_reply(clear_cover(app));
       }},
      {"set_release_folder", Runs::main,
       [](const model::AppHandle& app, const calls::Args& args) -> Outcome {
         auto name = args.text("name");
         if (!name) return std::unexpected(name.error());
         return null_reply(set_release_folder(app, *name));
       }},
  };
  return rows;
}

}  // namespace tarvik::app::commands
