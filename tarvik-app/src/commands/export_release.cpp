/*
 * Turns an export request into work for the export worker, and reports or opens the folder of a
 * finished export. The request is checked against the model under one hold of its lock: first the
 * state of the app and the tracks, then the file names the export would write, then what already
 * stands in the destination. Only a request that passes everything takes the folder locks, marks
 * the model as exporting and is handed on. Refusals travel back as sentences, and those that begin
 * with EXISTS are lifted by the request's overwrite flag.
 */
#include "tarvik/app/commands/export_release.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tarvik/app/commands/export_worker.hpp"
#include "tarvik/app/commands/scan.hpp"
#include "tarvik/app/engine/export.hpp"
#include "tarvik/app/engine/export_request.hpp"
#include "tarvik/app/json/readers.hpp"
#include "tarvik/app/model/flow.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/release/folder.hpp"
#include "tarvik/app/release/folder_lock.hpp"
#include "tarvik/app/release/own_inputs.hpp"
#include "tarvik/app/release/report.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/self_test_env.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/app/runtime/xdg_open.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

namespace fs = std::filesystem;
using core::fail;
using core::text::format;

namespace {

// Only A to Z are folded, byte by byte: "Mix.WAV" equals "mix.wav", while accented letters must
// match exactly.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The planned names already in `folder`: an entry equal but for ASCII case,
// in the entry's spelling; else a planned name that exists there. In planned
// order. An unreadable or missing folder lists nothing.
std::vector<std::string> clashes(const fs::path& folder, const std::vector<std::string>& planned) {
  std::vector<std::string> entries;
  std::error_code ec;
  // The error code overloads keep a failed listing from throwing; the loop ends and the names read
  // so far still count.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(core::utf8_lossy(it->path().filename().string()));
  std::vector<std::string> found;
  for (const std::string& name : planned) {
    const auto entry = std::ranges::find_if(entries, [&](const std::string& e) { return same_ignoring_ascii_case(e, name); });
    if (entry != entries.end()) {
      found.push_back(*entry);
      continue;
    }
    // Asks the file system itself, which catches a name it treats as equal beyond ASCII case, or
    // one the listing did not reach. An error counts as not there.
    std::error_code exists_ec;
    if (fs::exists(folder / name, exists_ec)) found.push_back(name);
  }
  return found;
}

// The chosen folder, and the release folder inside it when there already is
// one, held for the export: another export or release writing there is
// refused. A folder that cannot be made or opened is not held; the export
// then fails on it with its own words.
core::Result<std::shared_ptr<std::vector<release::FolderLock>>> hold_folders(const fs::path& dir,
                                                                            const std::optional<fs::path>& release) {
  auto holds = std::make_shared<std::vector<release::FolderLock>>();
  std::vector<fs::path> folders{dir};
  std::error_code ec;
  // The status is that of the entry itself, so a link to a folder is not taken for the release
  // folder. A folder that does not exist yet adds no second lock.
  if (release && fs::is_directory(fs::symlink_status(*release, ec))) folders.push_back(*release);
  for (const fs::path& folder : folders) {
    auto held = release::lock_release_folder(folder);
    // Only a busy folder refuses here; any other failure to lock falls through and leaves that
    // folder out of the list.
    if (!held && held.error().busy) return fail(std::move(held.error().sentence));
    if (held) holds->push_back(std::move(*held));
  }
  return holds;
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : std::string(between)) + part;
  return out;
}

// An analysed track of which no row can be written (a source below every
// ticked row's rate): the release would stand without its masters.
std::optional<std::string> unwritable_track(const model::Model& m, const std::vector<engine::Row>& rows,
                                            const std::vector<io::write::Container>& containers, bool mp3) {
  const std::vector<std::string> names = model::Model::display_names(m.tracks);
  engine::ExportRequest asked;
  asked.rows = rows;
  asked.formats = containers;
  asked.mp3 = mp3;
  for (std::size_t i = 0; i < m.tracks.size(); ++i) {
    const model::TrackEntry& track = m.tracks[i];
    // A track without an analysis gets no export job, so its rate cannot make the release
    // incomplete.
    if (!track.analysis || !track.source_rate) continue;
    if (auto refusal = engine::nothing_to_write_refusal(asked, *track.source_rate))
      return format("{}: {}", names[i], *refusal);
  }
  return std::nullopt;
}

}  // namespace

std::string nothing_to_write() {
  return "nothing to write: choose at least one bit depth and one file type, or MP3 320";
}

// Every refusal comes before the exporting mark is set, so a refused request leaves the model as
// it was. The checks and the mark share one hold of the lock; otherwise a second request could
// pass the same checks before the first had marked the model.
core::Result<void> export_release(const model::AppHandle& app, const model::ExportJson& request) {
  ExportWork work;
  {
    model::ModelGuard m = lock(*app.state);
    if (m->exporting) return fail("already exporting");
    // A make or a scan moves what an export would write: the analyses and
    // the level are only settled once they end.
    const model::flow::Gate gate = m->gate();
    if (auto busy = model::flow::busy(gate); !busy) return fail(std::move(busy.error()));
    if (m->scanning) return fail("the release level is being chosen");
    if (m->tracks.empty()) return fail("no tracks");
    if (const auto colliding = model::Model::colliding_bases(m->tracks); !colliding.empty())
      return fail(format("two or more tracks would write the same files, and the later one would replace the "
                         "earlier: {}. Give them different names on step 4 before exporting.",
                         joined(colliding, ", ")));
    // The first row that does not parse refuses the whole request; nothing is skipped silently.
    // The containers below follow the same rule.
    for (const std::string& text : request.rows) {
      auto row = engine::parse_row(text);
      if (!row) return fail(std::move(row.error()));
      work.rows.push_back(*row);
    }
    for (const std::string& text : request.containers) {
      auto container = engine::parse_container(text);
      if (!container) return fail(std::move(container.error()));
      work.containers.push_back(*container);
    }
    // Rows and containers only write something together, so either list being empty is refused
    // unless MP3 is asked for, which is enough alone.
    if (!request.mp3 && (work.rows.empty() || work.containers.empty())) return fail(nothing_to_write());
    // One analysed track is enough to go on; the others are passed over when the jobs are built.
    const bool analysed =
        std::ranges::any_of(m->tracks, [](const model::TrackEntry& track) { return track.analysis != nullptr; });
    if (!m->release_level || !analysed) return fail("nothing has been analysed yet");
    if (auto refusal = unwritable_track(*m, work.rows, work.containers, request.mp3)) return fail(std::move(*refusal));

    work.release_base = model::release_base(*m);
    work.several = m->tracks.size() >= 2;
    const std::vector<release::TrackFiles> files = m->release_track_files();
    // This list must name whatever the export will write, because both the protection of the
    // inputs and the question about existing files look only at these names.
    std::vector<std::string> planned = release::release_planned_names(files, work.rows, work.containers, request.mp3);
    const bool beside_audio = std::ranges::any_of(
        work.containers, [](io::write::Container c) { return c != io::write::Container::Flac; });
    // A cover file is planned only when a container other than FLAC is chosen; an export of FLAC,
    // MP3 or both plans none.
    if (const auto cover = m->cover(); cover && beside_audio) {
      const auto extension = cover->extension();
      if (!extension) return fail(std::string(extension.error()));
      planned.push_back(format("{}.{}", work.release_base, *extension));
    }
    if (work.several) planned.push_back(release::release_report_name(work.release_base));
    // An empty folder would be the working folder, which nobody chose.
    if (request.dir.empty()) return fail("choose a folder first");

    const fs::path dir = request.dir;
    const std::string name = m->release_folder_name();
    fs::path look_into = dir;
    // A named release gets its own folder inside the chosen one, with a staging folder as well.
    // Without a name there is no staging, and the chosen folder itself is the destination.
    if (!name.empty()) {
      work.staging = release::staging_folder(dir, name);
      work.final_folder = release::final_folder(dir, name);
      std::error_code ec;
      // A link there would have the release written into wherever it points.
      if (fs::is_symlink(fs::symlink_status(work.final_folder, ec)))
        return fail(format("{} is a symbolic link; a release is never written through one: choose another folder, "
                           "or another name for the release",
                           core::display_path(work.final_folder)));
      // Overwrite lifts this refusal but not the one for a symbolic link above.
      if (fs::exists(work.final_folder, ec) && !request.overwrite)
        return fail(format("EXISTS\n{}  (a folder of that name is already there)",
                           core::display_path(work.final_folder)));
      look_into = work.final_folder;
    } else {
      work.final_folder = dir;
    }
    // Never a question: replacing an input would lose the audio its master
    // is made from.
    std::vector<fs::path> inputs;
    // Every track's source counts, also that of a track with no analysis, and overwrite does not
    // lift the refusal.
    for (const model::TrackEntry& track : m->tracks) inputs.push_back(track.path);
    if (auto refusal = release::input_overwrite_refusal(look_into, planned, inputs)) return fail(std::move(*refusal));
    if (work.staging) {
      if (auto refusal = release::input_in_staging_refusal(*work.staging, inputs)) return fail(std::move(*refusal));
    }
    // For a named release an existing folder was already answered above, so this question mainly
    // concerns files going straight into the chosen folder.
    if (const auto found = clashes(look_into, planned); !found.empty() && !request.overwrite)
      return fail("EXISTS\n" + joined(found, "\n"));

    for (std::size_t i = 0; i < m->tracks.size(); ++i) {
      const model::TrackEntry& track = m->tracks[i];
      if (!track.analysis) continue;
      const auto target = m->track_target(i);
      if (!target) continue;
      // The job keeps the track's place in the full list: with tracks 0, 1 and 2 and no analysis
      // for 1, the jobs carry 0 and 2.
      work.jobs.push_back(ExportJob{i, track.path, *target, m->tags_for(i), track.export_base});
    }
    // Still reachable after the earlier check, since an analysed track without a target is skipped
    // too.
    if (work.jobs.empty()) return fail("nothing has been analysed yet");
    // Taken after the other refusals, so a request turned down by them never holds a folder. The
    // locks then move into the work and travel with it to the worker.
    auto holds = hold_folders(dir, work.staging ? std::optional<fs::path>(work.final_folder) : std::nullopt);
    if (!holds) return fail(std::move(holds.error()));
    work.holds = std::move(*holds);
    work.release_level = *m->release_level;
    work.mp3 = request.mp3;
    m->exporting = true;
    // Until a folder is recorded again, a request to show the exported folder is refused, so an
    // earlier export's folder is not shown for this one.
    m->exported_folder.reset();
    m->error.reset();
  }
  // Runs after the block has released the model lock, as does the start of the worker.
  readout::emit_readout(app);
  start_export_worker(app, std::move(work));
  return {};
}

// The path is copied under the lock and the folder opened after it is released, so a slow opener
// does not hold up other users of the model.
core::Result<std::string> show_exported_folder(const model::AppHandle& app) {
  std::string path;
  {
    model::ModelGuard m = lock(*app.state);
    if (!m->exported_folder) return fail("no export has finished yet");
    path = core::display_path(*m->exported_folder);
  }
  // Under the self-test the path is logged and returned as if the folder had been opened.
  if (runtime::autotest_present()) {
    runtime::log_line(format("[export {:.3}] show: {} (not opened: the self-test)", runtime::wall_s(), path));
    return path;
  }
  if (auto opened = runtime::xdg_open_folder(path); !opened) return fail(format("{} could not be opened: {}", path, opened.error()));
  return path;
}

namespace {

Outcome export_release_row(const model::AppHandle& app, const calls::Args& args) {
  auto request = args.record<model::ExportJson>("request", json::read_export);
  if (!request) return std::unexpected(std::move(request.error()));
  return null_reply(export_release(app, *request));
}

Outcome show_exported_folder_row(const model::AppHandle& app, const calls::Args&) {
  return json_reply(show_exported_folder(app));
}

// Both rows are marked main, so dispatch runs them on the calling thread and answers before it
// returns; the export's reply therefore means it was started, not finished.
constexpr Command export_rows[] = {
    {"export_release", Runs::main, export_release_row},
    {"show_exported_folder", Runs::main, show_exported_folder_row},
};

}  // namespace

std::span<const Command> export_commands() { return export_rows; }

}  // namespace tarvik::app::commands
