#include "tarvik/app/headless/release_mode.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tarvik/app/commands/analyse_queue.hpp"
#include "tarvik/app/engine/export.hpp"
#include "tarvik/app/engine/memory_need.hpp"
#include "tarvik/app/engine/target_words.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/app/engine/export_request.hpp"
#include "tarvik/app/commands/export_tracks.hpp"
#include "tarvik/app/headless/options.hpp"
#include "tarvik/app/headless/say.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/release/folder.hpp"
#include "tarvik/app/release/folder_lock.hpp"
#include "tarvik/app/release/own_inputs.hpp"
#include "tarvik/app/release/report.hpp"
#include "tarvik/app/release/scan.hpp"
#include "tarvik/app/model/release_scan.hpp"
#include "tarvik/app/release/track_outcome.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/replace.hpp"

namespace tarvik::app::headless {
namespace {

namespace fs = std::filesystem;
using core::text::format;
using Clock = std::chrono::steady_clock;

// "base (input, input); base (input, …)": each base with the inputs behind it.
std::string bases_with_inputs(const model::Model& model, const std::vector<std::string>& bases,
                              const std::vector<std::string>& names) {
  std::string listed;
  for (const std::string& base : bases) {
    std::string inputs;
    for (std::size_t i = 0; i < model.tracks.size(); ++i)
      if (model.tracks[i].export_base == base) inputs += (inputs.empty() ? "" : ", ") + names[i];
    listed += format("{}{} ({})", listed.empty() ? "" : "; ", base, inputs);
  }
  return listed;
}

// Inputs whose masters would carry the same file names (ignoring case, as
// the window's export does): the second track's files would silently replace
// the first's. Named with the inputs behind each base; none when every base
// is its own.
std::optional<std::string> collision_refusal(const model::Model& model) {
  const std::vector<std::string> colliding = model::Model::colliding_bases(model.tracks);
  if (colliding.empty()) return std::nullopt;
  const std::vector<std::string> names = model::Model::display_names(model.tracks);
  const std::string listed = bases_with_inputs(model, colliding, names);
  return format("two or more inputs would write the same files, and the later one would replace the earlier: {}. "
                "Give each input its own file name.",
                listed);
}

// Inputs that would be the same track twice before the release numbers its
// files: one file named twice, or two files of the same name (ignoring case).
// The track number alone would tell their masters apart, and a release of
// two tracks under one title is no release a person meant. Named with the
// inputs behind each name; none when every input has a name of its own.
std::optional<std::string> same_track_refusal(const model::Model& model) {
  const std::vector<std::string> names = model::Model::display_names(model.tracks);
  for (std::size_t i = 0; i < model.tracks.size(); ++i)
    for (std::size_t j = i + 1; j < model.tracks.size(); ++j)
      if (model.tracks[i].path == model.tracks[j].path)
        return format("{} is given twice: each input is one track of the release.", names[i]);
  const std::vector<std::string> same = model::Model::colliding_bases(model.tracks);
  if (same.empty()) return std::nullopt;
  const std::string listed = bases_with_inputs(model, same, names);
  return format("two or more inputs have the same name, and their masters would differ only by the track number: {}. "
                "Give each input its own file name.",
                listed);
}

// A track of which no row can be written (a source below every asked
// row's rate): the release would stand without its masters. Said with the
// track's name before anything is written.
std::optional<std::string> unwritable_track(const model::Model& model, const Options& options) {
  const std::vector<std::string> names = model::Model::display_names(model.tracks);
  engine::ExportRequest asked;
  asked.rows = options.rows;
  asked.formats = options.containers;
  asked.mp3 = options.mp3;
  for (std::size_t i = 0; i < model.tracks.size(); ++i) {
    const std::optional<double> rate = model.tracks[i].source_rate;
    if (!rate) continue;
    if (auto refusal = engine::nothing_to_write_refusal(asked, *rate)) return format("{}: {}", names[i], *refusal);
  }
  return std::nullopt;
}

// The report written beside the masters, put in place as they are; the
// system's reason on failure.
std::optional<std::string> write_report(const fs::path& path, const std::string& text) {
  if (const auto failure = io::replace_file(path, text)) return std::string(std::strerror(failure->error));
  return std::nullopt;
}

core::Result<model::Model> take_back(model::AppState& state) {
  auto model = take_model(std::move(state));
  if (!model) return core::fail(std::move(model.error()));
  return model;
}

// The model, filled from the command line instead of from commands.
core::Result<model::Model> model_from(const Options& options) {
  model::Model model;
  model.profile = options.profile;
  if (options.reference) {
    model.target_mode.value = options.reference_mode ? engine::TargetMode::reference
                                                     : engine::TargetMode::profile_reference;
    model.reference = model::ChosenReference{model::ChosenReference::Read{options.reference_path, *options.reference}};
  } else {
    if (options.reference_mode) return core::fail(std::string("--reference-mode needs --reference"));
    model.target_mode.value = engine::TargetMode::profile;
  }
  for (const std::string& input : options.inputs) model.tracks.emplace_back(fs::path(input));
  model::Model::set_default_names(model.tracks);
  for (model::TrackEntry& track : model.tracks) track.export_base = track.export_base_default;
  const std::vector<std::string> names = model::Model::display_names(model.tracks);
  for (std::size_t i = 0; i < model.tracks.size(); ++i) {
    if (auto refusal = input_refusal(model.tracks[i].path)) return core::fail(format("{}: {}", names[i], *refusal));
  }
  if (auto refusal = same_track_refusal(model)) return core::fail(std::move(*refusal));
  // Every input's need from its header, before any is read: one the machine
  // cannot hold is refused now, and the largest sets how many run at once.
  const std::optional<std::uint64_t> free = engine::free_memory_bytes();
  for (model::TrackEntry& track : model.tracks) {
    track.memory_need =
        engine::file_memory_need(track.path, options.rows, engine::Holder::command_line, options.reference_mode);
    if (auto refusal = engine::memory_refusal(core::display_path(track.path), track.memory_need, free))
      return core::fail(std::move(*refusal));
  }
  // Numbered as the window numbers its list: with two or more tracks each
  // file carries its track number ("01 Name master …").
  model::Model::renumber_bases(model.tracks);
  if (auto refusal = collision_refusal(model)) return core::fail(std::move(*refusal));
  return model;
}

// The release's base target, with the command line's amount and jobs set on
// the model.
core::Result<core::chain::Target> base_target(model::Model& model, const Options& options) {
  auto base = model.target_base();
  if (!base) return core::fail(std::move(base.error()));
  if (options.amount) {
    if (!options.reference)
      return core::fail(std::string("--amount needs --reference: it scales the match toward the reference's spectrum"));
    for (model::TrackEntry& track : model.tracks) track.controls.amount = *options.amount / 100.0 - base->match_amount;
  }
  if (options.jobs) model.jobs = *options.jobs;
  return *base;
}

// One analysed track's lines: its times, its target and its match.
void say_analysed(const model::TrackEntry& track, std::size_t i, std::size_t count, const std::string& name,
                  const core::chain::Target& base, const std::optional<engine::Profile>& profile) {
  say(format("  analysed {} of {} in {:.1} s (began +{:.1} s, ended +{:.1} s): {}", i + 1, count,
             track.analysis_seconds.value_or(0.0), track.started_s.value_or(0.0), track.finished_s.value_or(0.0),
             name));
  const core::chain::Target adjusted = engine::controls_target(base, track.controls);
  say(format("  {}", engine::describe_target(adjusted, profile)));
  std::vector<std::string> match_lines;
  if (!track.controls.moved()) {
    if (track.analysis->matching) match_lines = track.analysis->matching->lines();
  } else if (const auto replanned = core::chain::preview::replan(*track.analysis, adjusted);
             replanned && replanned->matching) {
    match_lines = replanned->matching->lines();
  }
  for (const std::string& line : match_lines) say(format("  {}", line));
}

// Every track analysed through the window's queue; the first track without
// an analysis ends the run.
core::Result<model::Model> analyse_all(model::Model model, const core::chain::Target& base) {
  const std::size_t workers = model.workers();
  say(format("  {}", model.workers_words()));
  model::AppState state(std::move(model));
  commands::analyse_queue(state, base, workers, {}, {});
  auto analysed = take_back(state);
  if (!analysed) return core::fail(std::move(analysed.error()));
  model = std::move(*analysed);

  const std::vector<std::string> names = model::Model::display_names(model.tracks);
  for (std::size_t i = 0; i < model.tracks.size(); ++i) {
    const model::TrackEntry& track = model.tracks[i];
    if (!track.analysis) return core::fail(format("{}: {}", names[i], track.error.value_or("not analysed")));
    say_analysed(track, i, model.tracks.size(), names[i], base, model.profile);
  }
  return model;
}

// The release level scan; the level it finds becomes the model's.
core::Result<release::Scan> scan_level(model::Model& model) {
  const auto scan_began = Clock::now();
  const auto scanned = model.compute_scan();
  if (!scanned) return core::fail(std::string("nothing was analysed"));
  const release::Scan& scan = scanned->scan;
  say(format("  scan: {} ({:.1} s); spread {} against {:.1} dB; {} provisional, {} missing the promise", scan.sentence(),
             std::chrono::duration<double>(Clock::now() - scan_began).count(),
             scan.spread ? format("{:.2} dB", *scan.spread) : std::string("—"), release::max_spread_db,
             scan.provisional, scan.off));
  model.release_level = scan.level;
  return scan;
}

// What the export was asked and what it gave.
struct Exported {
  commands::ExportSettings settings;
  std::vector<commands::ExportJob> jobs;
  commands::ExportTracksResult result;
};

// Every track exported at the release level plus its own loudness control.
core::Result<Exported> export_all(model::Model& model, const fs::path& folder, const Options& options, double level) {
  Exported out;
  commands::ExportSettings& settings = out.settings;
  settings.folder = folder;
  settings.rows = options.rows;
  settings.containers = options.containers;
  settings.mp3 = options.mp3;
  settings.cover = model.cover();
  settings.cover_base = release_base(model);
  for (std::size_t i = 0; i < model.tracks.size(); ++i) {
    const model::TrackEntry& track = model.tracks[i];
    if (!track.base_target) return core::fail(std::string("no target for this track"));
    core::chain::Target target = engine::controls_target(*track.base_target, track.controls);
    target.lufs_i = level + track.controls.loudness_db;
    out.jobs.push_back(commands::ExportJob{i, track.path, target, model.tags_for(i), track.export_base});
  }
  const std::size_t machine = model.workers();
  const std::size_t at_a_time = machine == 0 ? 1 : std::max<std::size_t>(1, std::min(machine, out.jobs.size()));
  say(format("  export: {} track(s) at a time", at_a_time));
  model::AppState state(std::move(model));
  out.result = export_release_tracks(state, out.jobs, settings, at_a_time,
                                     [](std::size_t, const engine::ExportEvent& event) { say_written(event); });
  auto back = take_back(state);
  if (!back) return core::fail(std::move(back.error()));
  model = std::move(*back);
  return out;
}

// Each track's outcome, with its lines; the first failed track ends the run.
core::Result<std::vector<release::TrackOutcome>> outcomes_of(const Exported& exported) {
  const std::vector<commands::ExportJob>& jobs = exported.jobs;
  const auto& results = exported.result.results;
  for (std::size_t p = 0; p < jobs.size(); ++p) {
    if (results[p] && !*results[p]) return core::fail(format("{}: {}", jobs[p].base, results[p]->error()));
  }
  for (std::size_t p = 0; p < jobs.size(); ++p) {
    if (const auto& times = exported.result.times[p])
      say(format("  exported {} of {} (began +{:.1} s, ended +{:.1} s)", p + 1, jobs.size(), times->first,
                 times->second));
  }
  std::vector<release::TrackOutcome> outcomes;
  for (std::size_t p = 0; p < jobs.size(); ++p) {
    if (!results[p]) return core::fail(format("{}: not written (an earlier track failed)", jobs[p].base));
    const engine::ExportReport& report = **results[p];
    for (const auto& [row, reason] : report.refused) say(format("  skipped {}: {}", row.label(), reason));
    say(format("  track {} landed {}", p + 1, engine::landing_line(report.lufs, report.reached, report.target_lufs)));
    outcomes.push_back(release::track_outcome(p + 1, jobs[p].base, jobs[p].tags, report));
  }
  return outcomes;
}

// The measured spread of the landed tracks against the promise.
void say_spread(const std::vector<release::TrackOutcome>& outcomes, double level) {
  std::vector<double> measured;
  for (const auto& outcome : outcomes)
    if (outcome.lufs) measured.push_back(*outcome.lufs);
  if (const auto spread = release::spread(measured)) {
    say(format("release: {} tracks at {:.2} LUFS; measured spread {:.2} dB against {:.1} dB, {}", outcomes.size(),
               level, *spread, release::max_spread_db, *spread <= release::max_spread_db ? "met" : "NOT met"));
  } else {
    say("release: nothing was measured");
  }
}

// The release is written into a folder of its own inside <dir> and moved
// into <dir> only once every file and the report stand: a track that fails
// (a source changed since its analysis) must not leave its neighbours'
// masters under final names, as if the release had been made.
struct Staging {
  fs::path folder;    // <dir>
  fs::path writing;   // the unfinished release inside it
  fs::path final;     // where its files go: <dir> through its own path
  bool keep = false;  // a failed move left files there that are nowhere else
};

core::Result<Staging> begin_staging(const fs::path& folder) {
  Staging staging{folder, release::staging_folder(folder, "release"), folder};
  // Through <dir>'s own path: a <dir> given as a link to a folder is the
  // person's choice of where the release goes.
  std::error_code error;
  staging.final = fs::canonical(folder, error);
  if (error) staging.final = folder;
  // An earlier run killed while it moved its files into <dir> left either
  // the old release or its new one to finish.
  if (const auto failure = release::recover_release_folder(staging.writing, staging.final)) {
    return core::fail(format("the unfinished folder from an earlier release could not be cleared: {}: {}",
                             core::display_path(staging.writing), *failure));
  }
  if (const auto failure = release::clear_staging_folder(staging.writing)) {
    return core::fail(format("the unfinished folder from an earlier release could not be cleared: {}: {}",
                             core::display_path(staging.writing), *failure));
  }
  return staging;
}

// A failed run takes back what it wrote (<dir> itself, when this run made
// it and it is left empty, goes with the hold on it).
void discard_staging(const Staging& staging) {
  if (staging.keep) return;
  std::error_code ignored;
  fs::remove_all(staging.writing, ignored);
}

// Everything written moves into <dir>, replacing files of the same names,
// all or nothing.
std::optional<std::string> finish_staging(Staging& staging) {
  const auto failure = release::finish_release_folder(staging.writing, staging.final);
  if (!failure) return std::nullopt;
  if (failure->final_as_before) return failure->sentence;
  staging.keep = true;
  return format("{}; {} holds part of the new release, and the rest, with the files it replaced, is in {}",
                failure->sentence, core::display_path(staging.folder), core::display_path(staging.writing));
}

// The export, the spread and the report, all into the unfinished folder.
core::Result<void> write_release(model::Model& model, Staging& staging, const Options& options, double level) {
  const auto exported = export_all(model, staging.writing, options, level);
  if (!exported) return core::fail(std::move(exported.error()));
  const auto outcomes = outcomes_of(*exported);
  if (!outcomes) return core::fail(std::move(outcomes.error()));
  say_spread(*outcomes, level);

  const commands::ExportSettings& settings = exported->settings;
  const auto cover_name = engine::written_cover_name(settings.cover, settings.cover_base, settings.containers);
  std::optional<std::string> report_name;
  if (const auto report = release::release_report(model.release_info(cover_name), *outcomes)) {
    report_name = release::release_report_name(settings.cover_base);
    if (const auto failure = write_report(staging.writing / *report_name, *report))
      return core::fail(format("the report was not written: {}", *failure));
  }
  if (const auto failure = finish_staging(staging)) return core::fail(std::move(*failure));
  if (report_name) say(format("  wrote {}", core::display_path(staging.folder / *report_name)));
  return {};
}

// Refuses a release that would write one of its files over one of its
// inputs, or clear an input away with the unfinished folder, before
// anything is written.
std::optional<std::string> release_overwrites_input(const model::Model& model, const fs::path& folder, const Options& options) {
  std::vector<std::string> names =
      release::release_planned_names(model.release_track_files(), options.rows, options.containers, options.mp3);
  const std::string base = release_base(model);
  if (const auto cover = engine::written_cover_name(model.cover(), base, options.containers)) names.push_back(*cover);
  names.push_back(release::release_report_name(base));
  std::vector<fs::path> inputs;
  for (const model::TrackEntry& track : model.tracks) inputs.push_back(track.path);
  if (auto inside = release::input_in_staging_refusal(release::staging_folder(folder, "release"), inputs))
    return inside;
  return release::input_overwrite_refusal(folder, names, inputs);
}

}  // namespace

core::Result<void> headless_release(const std::vector<std::string>& args) {
  if (args.empty()) return core::fail(std::string(usage_text()));
  const fs::path folder = args[0];
  if (auto refusal = folder_refusal(folder)) return core::fail(std::move(*refusal));
  auto parsed = parse_options(std::vector<std::string>(args.begin() + 1, args.end()), Mode::release);
  if (!parsed) return core::fail(std::move(parsed.error()));
  const Options& options = *parsed;
  if (options.inputs.empty()) return core::fail(std::string("no inputs: put them after `--`"));
  // Held from here to the end: a second run into <dir> is refused at once
  // instead of clearing this one's staging folder or mixing its files in.
  auto held = release::lock_release_folder(folder);
  if (!held) return core::fail(std::move(held.error().sentence));

  auto model = model_from(options);
  if (!model) return core::fail(std::move(model.error()));
  const auto base = base_target(*model, options);
  if (!base) return core::fail(std::move(base.error()));
  model = analyse_all(std::move(*model), *base);
  if (!model) return core::fail(std::move(model.error()));
  if (auto refusal = unwritable_track(*model, options)) return core::fail(std::move(*refusal));
  const auto scan = scan_level(*model);
  if (!scan) return core::fail(std::move(scan.error()));
  if (auto refusal = release_overwrites_input(*model, folder, options)) return core::fail(std::move(*refusal));
  auto staging = begin_staging(folder);
  if (!staging) return core::fail(std::move(staging.error()));
  if (auto written = write_release(*model, *staging, options, scan->level); !written) {
    discard_staging(*staging);
    if (staging->keep) return core::fail(format("{}.", written.error()));
    return core::fail(format("{}. Nothing of the release was kept.", written.error()));
  }
  held->keep_folder();
  return {};
}

}  // namespace tarvik::app::headless
