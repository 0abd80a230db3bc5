#include "tarvik/app/commands/track_list.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

#include "tarvik/app/commands/focus.hpp"
#include "tarvik/app/commands/load_worker.hpp"
#include "tarvik/app/engine/memory_need.hpp"
#include "tarvik/app/engine/probe.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/self_test_env.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

namespace fs = std::filesystem;
using core::text::format;

namespace {


// A file to add and, when the probe refused it, why; what mastering it
// takes when its header says.
struct Probed {
  fs::path path;
  std::optional<engine::Flag> flag;
  std::optional<std::uint64_t> memory_need;
};

// A folder's audio files one level deep (links followed), in byte order of
// their names; entries that cannot be looked at are passed over.
core::Result<std::vector<fs::path>> folder_audio(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entry(folder, error);
  if (error) return core::fail(format("cannot read {}: {}", core::display_path(folder), error.message()));
  std::vector<fs::path> kept;
  // A failed step ends the listing (the iterator becomes the end).
  for (; entry != fs::directory_iterator(); entry.increment(error)) {
    std::error_code look;
    const fs::file_status status = entry->status(look);
    if (look || !fs::is_regular_file(status)) continue;
    if (engine::reads_extension(entry->path())) kept.push_back(entry->path());
  }
  if (kept.empty()) return core::fail(format("{} holds no audio this reads", core::display_path(folder)));
  std::sort(kept.begin(), kept.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return kept;
}

// Every path given, folders replaced by their audio files; the first folder
// that cannot be listed or holds nothing ends it.
core::Result<std::vector<fs::path>> expand(const std::vector<std::string>& paths) {
  std::vector<fs::path> files;
  for (const std::string& given : paths) {
    fs::path path(given);
    std::error_code error;
    if (!fs::is_directory(path, error)) {
      files.push_back(std::move(path));
      continue;
    }
    auto listed = folder_audio(path);
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::move(listed->begin(), listed->end(), std::back_inserter(files));
  }
  return files;
}

// Text that two paths share exactly when they are equal as paths (component
// by component: "a//b" is "a/b", "a/b/" is not), so that a long list is
// searched by hashing rather than by comparing every pair.
std::string path_key(const fs::path& path) {
  std::string key;
  for (const fs::path& part : path) {
    key += part.native();
    key += '\0';
  }
  return key;
}

// A path's last component as text for the window; empty when it has none.
std::string file_name_words(const fs::path& path) { return core::utf8_lossy(path.filename().native()); }

std::string add_note(const std::vector<std::string>& skipped) {
  if (skipped.empty()) return {};
  if (skipped.size() == 1) return format("{} is already in the list", skipped.front());
  std::string names;
  for (const std::string& name : skipped) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return format("{} are already in the list", names);
}

void log_discarded() { runtime::log_line(format("[flow {:.3}] the list changed with masters made: the masters are discarded", runtime::wall_s())); }

}  // namespace

core::Result<void> add_paths(const model::AppHandle& app, const std::vector<std::string>& paths) {
  auto files = expand(paths);
  if (!files) return std::unexpected(std::move(files.error()));

  // Probing reads from disk: done before the lock, so nothing waits on it.
  const auto started = std::chrono::steady_clock::now();
  const bool skip_probe = runtime::unflag();
  std::vector<Probed> probed;
  probed.reserve(files->size());
  std::size_t flagged_count = 0;
  const std::optional<std::uint64_t> free = skip_probe ? std::nullopt : engine::free_memory_bytes();
  for (fs::path& file : *files) {
    Probed entry{std::move(file), std::nullopt, std::nullopt};
    if (!skip_probe) {
      auto look = engine::probe(entry.path);
      if (auto* flag = std::get_if<engine::Flag>(&look)) {
        entry.flag = std::move(*flag);
        ++flagged_count;
      } else {
        // A file the machine cannot hold is refused before its first read
        // (the focus would read it whole at once).
        entry.memory_need = engine::file_memory_need(entry.path, engine::Row::delivery_set(), engine::Holder::window);
        if (auto refusal = engine::memory_refusal("this track", entry.memory_need, free)) {
          entry.flag = engine::Flag{std::move(*refusal), format("{} bytes needed, {} free", *entry.memory_need, *free)};
          ++flagged_count;
        }
      }
    }
    probed.push_back(std::move(entry));
  }
  const double probe_ms = runtime::elapsed_s(started) * 1000.0;
  runtime::log_line(format("[probe {:.3}] {} file(s) probed in {:.3} ms, {} flagged{}", runtime::wall_s(), probed.size(), probe_ms,
                  flagged_count, skip_probe ? " (TARVIK_AUTOTEST_UNFLAG: the probe is skipped)" : ""));

  model::ModelGuard model = lock(*app.state);
  const auto change = model::flow::list_change(model->gate());
  if (!change) return std::unexpected(change.error());
  const bool masters_existed = *change;
  model->error.reset();

  std::unordered_set<std::string> listed;
  listed.reserve(model->tracks.size() + model->flagged.size() + probed.size());
  for (const model::TrackEntry& track : model->tracks) listed.insert(path_key(track.path));
  for (const model::FlaggedEntry& entry : model->flagged) listed.insert(path_key(entry.path));

  std::vector<std::string> skipped;
  std::optional<std::size_t> first_added;
  for (Probed& file : probed) {
    if (!listed.insert(path_key(file.path)).second) {
      skipped.push_back(file_name_words(file.path));
      continue;
    }
    if (file.flag) {
      runtime::log_line(format("[add {:.3}] flagged {}: {} ({})", runtime::wall_s(), core::display_path(file.path), file.flag->words,
                      file.flag->detail));
      model->flagged.push_back(model::FlaggedEntry{std::move(file.path), std::move(file.flag->words), std::move(file.flag->detail)});
      continue;
    }
    if (!first_added) first_added = model->tracks.size();
    model->tracks.emplace_back(std::move(file.path)).memory_need = file.memory_need;
  }

  if (first_added && masters_existed) {
    model->discard_masters();
    log_discarded();
  }

  // A new file takes the focus only from nothing or from a track that could
  // not be read, and never from a loaded session or a running make.
  const bool focus_failed =
      !model->focused || (*model->focused < model->tracks.size() && model->tracks[*model->focused].state == model::TrackState::failed);
  if (first_added && !model->session && !model->making && focus_failed) {
    model->focused = *first_added;
  } else if (!model->focused && !model->tracks.empty()) {
    model->focused = 0;
  }

  model->add_note = add_note(skipped);
  if (!model->add_note.empty()) runtime::log_line(format("[add {:.3}] {}", runtime::wall_s(), model->add_note));
  model::Model::renumber_bases(model->tracks);
  ++model->scan_generation;
  model.unlock();
  readout::emit_readout(app);
  return {};
}

core::Result<void> open_file(const model::AppHandle& app, const std::string& path) { return add_paths(app, {path}); }

core::Result<void> remove_track(const model::AppHandle& app, std::uint64_t index) {
  model::ModelGuard model = lock(*app.state);
  const auto change = model::flow::list_change(model->gate());
  if (!change) return std::unexpected(change.error());
  // An index the list does not have is no page's call: refused, not
  // answered as if something had been removed.
  if (index >= model->tracks.size()) return core::fail("no such track");
  std::optional<std::size_t> refocus;
  {
    const auto at = static_cast<std::size_t>(index);
    if (*change) {
      model->discard_masters();
      log_discarded();
    }
    ++model->scan_generation;
    model->tracks.erase(model->tracks.begin() + static_cast<std::ptrdiff_t>(at));
    model::Model::renumber_bases(model->tracks);
    if (model->focused == at) {
      ++model->load_generation;
      model->session.reset();
      if (!model->tracks.empty()) {
        refocus = std::min(at, model->tracks.size() - 1);
        model->focused = refocus;
      } else {
        model->focused.reset();
        // A load or read still running ends its own share; with none left
        // the loading state and its sentence go now.
        model->loading = model->loads_in_flight > 0;
        commands::clear_loading_sentence_if_last(*model);
      }
    } else if (model->focused && *model->focused > at) {
      --*model->focused;
    }
  }
  model->error.reset();
  model.unlock();
  readout::emit_readout(app);
  if (refocus) return focus_track_at(app, *refocus);
  return {};
}

core::Result<void> remove_flagged(const model::AppHandle& app, std::uint64_t index) {
  model::ModelGuard model = lock(*app.state);
  const auto allowed = model::flow::busy(model->gate());
  if (!allowed) return std::unexpected(allowed.error());
  if (index >= model->flagged.size()) return core::fail("no such flagged file");
  {
    const auto at = model->flagged.begin() + static_cast<std::ptrdiff_t>(index);
    const std::string name = file_name_words(at->path);
    model->flagged.erase(at);
    runtime::log_line(format("[add {:.3}] the flagged {} removed", runtime::wall_s(), name));
  }
  model->error.reset();
  model.unlock();
  readout::emit_readout(app);
  return {};
}

core::Result<void> move_track(const model::AppHandle& app, std::uint64_t from, std::uint64_t to) {
  model::ModelGuard model = lock(*app.state);
  const auto change = model::flow::list_change(model->gate());
  if (!change) return std::unexpected(change.error());
  const std::size_t count = model->tracks.size();
  if (from >= count || to >= count) return core::fail("no such track");
  if (from != to) {
    if (*change) {
      model->discard_masters();
      log_discarded();
    }
    ++model->scan_generation;
    auto& tracks = model->tracks;
    model::TrackEntry moved = std::move(tracks[from]);
    tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(from));
    tracks.insert(tracks.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    model::Model::renumber_bases(tracks);
    // Moving the focused track keeps the load generation, so that a load
    // still reading its region keeps its result. Any other track takes the
    // focus from the one being loaded, whose result must then be dropped.
    if (model->focused != from) ++model->load_generation;
    model->focused = static_cast<std::size_t>(to);
    model->session.reset();
  }
  model.unlock();
  readout::emit_readout(app);
  return {};
}


std::span<const Command> track_list_commands() {
  static const Command rows[] = {
      {"add_tracks", Runs::main,
       [](const model::AppHandle& app, const calls::Args& args) -> Outcome {
         auto paths = args.texts("paths");
         if (!paths) return std::unexpected(paths.error());
         return null_reply(add_paths(app, *paths));
       }},
      {"open_file", Runs::main,
       [](const model::AppHandle& app, const calls::Args& args) -> Outcome {
         auto path = args.text("path");
         if (!path) return std::unexpected(path.error());
         return null_reply(open_file(app, *path));
       }},
      {"remove_track", Runs::main,
       [](const model::AppHandle& app, const calls::Args& args) -> Outcome {
         auto index = args.index("index");
         if (!index) return std::unexpected(index.error());
         return null_reply(remove_track(app, *index));
       }},
      {"remove_flagged", Runs::main,
       [](const model::AppHandle& app, const calls::Args& args) -> Outcome {
         auto index = args.index("index");
         if (!index) return std::unexpected(index.error());
         return null_reply(remove_flagged(app, *index));
       }},
      {"move_track", Runs::main,
       [](const model::AppHandle& app, const calls::Args& args) -> Outcome {
         auto from = args.index("from");
         if (!from) return std::unexpected(from.error());
         auto to = args.index("to");
         if (!to) return std::unexpected(to.error());
         return null_reply(move_track(app, *from, *to));
       }},
  };
  return rows;
}


}  // namespace tarvik::app::commands
