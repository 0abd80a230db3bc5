#include "tarvik/app/headless/export_mode.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#include "tarvik/app/commands/apply.hpp"
#include "tarvik/app/engine/export.hpp"
#include "tarvik/app/engine/float_master.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/load_floats.hpp"
#include "tarvik/app/engine/memory_need.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/engine/target_words.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/app/headless/options.hpp"
#include "tarvik/app/headless/say.hpp"
#include "tarvik/app/headless/release_mode.hpp"
#include "tarvik/app/engine/verdict.hpp"
#include "tarvik/app/release/folder_lock.hpp"
#include "tarvik/app/release/own_inputs.hpp"
#include "tarvik/core/chain/float_analysis.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/io/decode.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::headless {
namespace {

using core::text::format;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string file_stem_or_master(const std::filesystem::path& path) {
  const std::string stem = path.stem().string();
  if (stem.empty() || !core::is_utf8(stem)) return "master";
  return stem;
}

// The controls the options set, when they set any: the loudness and amount
// as moves from the base target.
std::optional<engine::Controls> controls_from(const Options& options, const core::chain::Target& base) {
  if (options.low == 0.0 && options.mid == 0.0 && options.high == 0.0 && !options.loudness && !options.amount)
    return std::nullopt;
  engine::Controls controls;
  controls.loudness_db = options.loudness ? *options.loudness - base.lufs_i : 0.0;
  controls.low_db = options.low;
  controls.mid_db = options.mid;
  controls.high_db = options.high;
  controls.amount = options.amount ? *options.amount / 100.0 - base.match_amount : 0.0;
  return controls;
}

// The plan under moved controls: replanned, released as the window does
// (preview included) and, when provisional, refined by a render, which then
// replaces `analysis`.
core::Result<core::chain::Plan> replanned_plan(const engine::Loaded& loaded, core::chain::preview::Analysis& analysis,
                                               const core::chain::Target& adjusted) {
  const auto replan_start = Clock::now();
  auto replanned = core::chain::preview::replan(analysis, adjusted);
  if (!replanned) return core::fail(replanned.error().debug());
  const double replan_s = seconds_since(replan_start);
  const std::string words = engine::verdict(*replanned);
  const bool provisional = replanned->provisional;
  const double predicted = replanned->predicted_lufs;
  const auto [start, end] = loaded.selection;
  auto released = engine::release(loaded, analysis, *replanned, start, end, true, replan_s);
  if (!released) return core::fail(released.error().message());
  core::chain::Plan plan = released->replan.plan;
  say(format("  release: replan {:.3} s, preview {:.3} s, pack {:.3} s, total {:.3} s; gain {:+.2} dB, predicted "
             "{:.2} LUFS ({})",
             released->replan_s, released->render_s, released->interleave_s, released->total_s, plan.gain_db,
             predicted, words));
  if (!provisional) return plan;
  const auto refine_start = Clock::now();
  auto refined = core::chain::preview::refine(analysis, loaded.buffer, plan);
  if (!refined) return core::fail(refined.error().message());
  const double before = plan.gain_db;
  analysis = std::move(refined->second);
  say(format("  refined in {:.1} s: gain {:+.2} → {:+.2} dB", seconds_since(refine_start), before,
             analysis.plan.gain_db));
  return analysis.plan;
}

// The check's line: the selection [start, end) of a source at `rate` Hz.
core::Result<void> say_verification(const std::expected<engine::Verification, core::chain::PreviewError>& checked,
                                    std::pair<std::uint64_t, std::uint64_t> selection, double rate,
                                    const core::chain::preview::Analysis& analysis, const core::chain::Plan& plan) {
  if (!checked) return core::fail(checked.error().message());
  const auto [start, end] = selection;
  say(format("  verify: selection [{:.2}, {:.2}) s under the {} plan: {} (max |Δ| {:.3e} = {:.1} dBFS over {} frames)",
             static_cast<double>(start) / rate, static_cast<double>(end) / rate,
             plan == analysis.plan ? "analysis's own" : "replanned",
             checked->identical ? "bit-identical to the export" : "differs from the export", checked->max_abs_diff,
             checked->diff_db, checked->frames));
  return {};
}

// The preview of the selection checked against the export under `plan`.
core::Result<void> say_verified(const engine::Loaded& loaded, const core::chain::preview::Analysis& analysis,
                                const core::chain::Plan& plan) {
  const auto [start, end] = loaded.selection;
  return say_verification(engine::verify(loaded.buffer, analysis, plan, start, end), loaded.selection,
                          loaded.sample_rate, analysis, plan);
}

// The same of a source held as floats, under the analysis' own plan: its
// master rendered once more from the floats for the check.
core::Result<void> say_verified_floats(const engine::LoadedFloats& loaded,
                                       const core::chain::preview::Analysis& analysis) {
  const engine::Sketch& sketch = loaded.sketch;
  const auto [start, end] = sketch.selection;
  const engine::StreamedMaster master =
      engine::float_master(loaded.source, analysis.plan, analysis.checkpoints, engine::limiter_lookahead_ms);
  return say_verification(engine::verify_floats(loaded.source, analysis, analysis.plan, master, start, end),
                          sketch.selection, sketch.sample_rate, analysis, analysis.plan);
}

// The export's closing lines: refusals, word-length notes, the MP3's
// encodes, the landing and the count.
void say_exported(const engine::ExportReport& report, double export_s) {
  for (const auto& [row, reason] : report.refused) say(format("  skipped {}: {}", row.label(), reason));
  for (const auto& widened : report.widened) say(format("  {}: {}", widened.row.label(), widened.note));
  if (report.mp3_report) {
    const auto& mp3 = *report.mp3_report;
    say(format("  mp3: {} encode(s), first {:.2} dBTP, trim {:+.2} dB, final {:.2} dBTP, converged {}", mp3.encodes,
               mp3.first_dbtp, mp3.trim_db, mp3.final_dbtp, mp3.converged ? "true" : "false"));
  }
  say(format("  {}", engine::landing_line(report.lufs, report.reached, report.target_lufs)));
  say(format("export: {} files in {:.1} s", report.files.size() + (report.mp3 ? 1 : 0), export_s));
}

// What the export of `input` into `folder` is to write; the base name's
// refusal when it cannot name a file.
core::Result<engine::ExportRequest> export_request(const std::filesystem::path& input,
                                                   const std::filesystem::path& folder, const Options& options) {
  engine::ExportRequest request;
  request.folder = folder;
  request.base = engine::default_export_base(file_stem_or_master(input));
  if (auto refusal = engine::check_export_base(request.base)) return core::fail(std::move(*refusal));
  request.rows = options.rows;
  request.formats = options.containers;
  request.mp3 = options.mp3;
  return request;
}

// The files of `input` in `folder` under `plan`. `analysed_master`, when
// given, is the master of `plan` already rendered: it is written instead of
// rendered again.
core::Result<void> export_files(engine::Loaded& loaded, const std::filesystem::path& input,
                                const std::filesystem::path& folder, const Options& options,
                                const core::chain::Plan& plan, std::optional<core::AudioBuffer> analysed_master) {
  auto request = export_request(input, folder, options);
  if (!request) return core::fail(std::move(request.error()));
  const auto export_start = Clock::now();
  // With the master already made the source's samples have no reader left
  // (they were found finite when loaded): they go before the rows are made.
  const double source_rate = loaded.buffer.sample_rate;
  if (analysed_master) loaded.buffer = {};
  // Otherwise nothing reads the source after the export's render, which is
  // made in the source's own memory.
  auto report = analysed_master
                    ? engine::export_rendered_alone(source_rate, *analysed_master, plan, loaded.source_bits, *request,
                                                    say_written)
                    : engine::export_master_giving_up(std::move(loaded.buffer), plan, loaded.source_bits, *request,
                                                      say_written);
  analysed_master.reset();
  if (!report) return core::fail(std::move(report.error()));
  say_exported(*report, seconds_since(export_start));
  return {};
}

// Refuses an export that would write a master over its own input.
std::optional<std::string> export_overwrites_input(const std::filesystem::path& input, const std::filesystem::path& folder,
                                             const Options& options, double source_rate) {
  engine::ExportRequest request;
  request.base = engine::default_export_base(file_stem_or_master(input));
  request.rows = options.rows;
  request.formats = options.containers;
  request.mp3 = options.mp3;
  const std::vector<std::string> names = engine::planned_names(request, source_rate);
  const std::filesystem::path inputs[] = {input};
  return release::input_overwrite_refusal(folder, names, inputs);
}

// What the options ask of a source at `sample_rate` Hz with `channels`
// channels, each refused before the analysis: the base target, the controls
// when the options move any, and the target they give.
struct Asked {
  core::chain::Target base;
  std::optional<engine::Controls> controls;
  core::chain::Target adjusted;
};
core::Result<Asked> asked_of(const Options& options, double sample_rate, std::size_t channels) {
  {
    // Every row refused (a source below their rates): said now, before the
    // analysis and before a folder is made for nothing.
    engine::ExportRequest asked;
    asked.rows = options.rows;
    asked.formats = options.containers;
    asked.mp3 = options.mp3;
    if (auto refusal = engine::nothing_to_write_refusal(asked, sample_rate)) return core::fail(std::move(*refusal));
  }

  const auto mode = headless_mode(options.reference.has_value(), options.reference_mode);
  if (!mode) return core::fail(mode.error());
  auto base = engine::compose_target(*mode, options.profile, options.reference ? &*options.reference : nullptr);
  if (!base) return core::fail(std::move(base.error()));
  if (options.amount && !options.reference)
    return core::fail(std::string("--amount needs --reference: it scales the match toward the reference's spectrum"));
  if (options.loudness) {
    // The window's apply takes no loudness further than this from the
    // target; far beyond it the master is near silence or its gains overflow.
    const double limit = commands::apply_loudness_limit_db;
    const double lo = base->lufs_i - limit, hi = base->lufs_i + limit;
    if (!(*options.loudness >= lo && *options.loudness <= hi))
      return core::fail(format("--loudness expects {:.1} to {:.1} LUFS ({} dB either side of the target's {:.1}), "
                               "got {}",
                               lo, hi, limit, base->lufs_i, options.loudness_text));
  }
  Asked asked{*base, controls_from(options, *base), *base};
  if (asked.controls) asked.adjusted = engine::controls_target(*base, *asked.controls);
  if (auto refusal = engine::unreachable_target(asked.adjusted, channels)) return core::fail(std::move(*refusal));
  return asked;
}

// The analysis' line and the target's.
void say_analysed(const core::chain::preview::Analysis& analysis, Clock::time_point start,
                  const core::chain::Target& adjusted, const Options& options) {
  say(format("analyse: {:.1} s, {} snapshots, cache {:.1} MB", seconds_since(start),
             core::chain::preview::checkpoint_seconds(analysis.checkpoints),
             static_cast<double>(analysis.cache_bytes()) / 1'000'000.0));
  say(format("  {}", engine::describe_target(adjusted, options.profile)));
}

void say_matching(const core::chain::preview::Analysis& analysis) {
  if (analysis.matching) {
    for (const auto& line : analysis.matching->lines()) say(format("  {}", line));
  }
}

// True when the export renders the analysis' own plan (no controls move
// it): a source floats hold exactly is then held as floats, and neither a
// 64-bit copy of it nor its master is ever held (an MP3's encodes and the
// check of the preview read the master as it is rendered again).
bool floats_suffice(const Options& options) {
  return options.low == 0.0 && options.mid == 0.0 && options.high == 0.0 && !options.loudness && !options.amount;
}

// The export of a source held as floats: the analysis reads it by pieces,
// and the export renders the master again from it block by block.
core::Result<void> export_floats(const engine::LoadedFloats& loaded, const std::filesystem::path& input,
                                 const std::filesystem::path& folder, const Options& options,
                                 std::string_view& doing) {
  const engine::Sketch& sketch = loaded.sketch;
  if (auto refusal = export_overwrites_input(input, folder, options, sketch.sample_rate))
    return core::fail(std::move(*refusal));
  // Floats hold only finite samples: load_floats gave the others to load().
  auto asked = asked_of(options, sketch.sample_rate, sketch.channels);
  if (!asked) return core::fail(std::move(asked.error()));

  auto request = export_request(input, folder, options);
  if (!request) return core::fail(std::move(request.error()));

  doing = "analyse";
  const auto analyse_start = Clock::now();
  // Unchecked, the analysis leaves the master's render at its chosen gain
  // to the export.
  engine::MeasuredAhead measured;
  core::chain::preview::Analysis analysis = engine::analyse_floats_for_export(
      loaded.source, asked->base, engine::limiter_lookahead_ms,
      engine::conversion_rates(*request, sketch.sample_rate), options.verify, measured);
  say_analysed(analysis, analyse_start, asked->adjusted, options);
  if (options.verify) {
    if (auto verified = say_verified_floats(loaded, analysis); !verified) return verified;
  }
  say_matching(analysis);
  // The render needs only the plan and the shaping stages' checkpoints.
  const core::chain::Plan plan = analysis.plan;
  const core::chain::preview::Recorder checkpoints = std::move(analysis.checkpoints);
  analysis = {};
  if (auto refusal = engine::changed_refusal(input, sketch.identity)) return core::fail(std::move(*refusal));

  doing = "export";
  const auto export_start = Clock::now();
  engine::StreamedMaster master = engine::float_master(loaded.source, plan, checkpoints, engine::limiter_lookahead_ms);
  master.measured = std::move(measured);
  auto report =
      engine::export_streamed_alone(sketch.sample_rate, master, plan, sketch.source_bits, *request, say_written);
  if (!report) return core::fail(std::move(report.error()));
  say_exported(*report, seconds_since(export_start));
  return {};
}

// The export of one file; `doing` follows its steps ("read", "analyse",
// "export") for the sentence of an allocation that could not be made.
core::Result<void> export_one(const std::vector<std::string>& args, std::string_view& doing) {
  const std::filesystem::path input = args.at(1);
  const std::filesystem::path folder = args.at(2);
  if (auto refusal = folder_refusal(folder)) return core::fail(std::move(*refusal));
  auto parsed = parse_options(std::vector<std::string>(args.begin() + 3, args.end()), Mode::export_one);
  if (!parsed) return core::fail(std::move(parsed.error()));
  const Options& options = *parsed;
  // Held to the end of the export: two exports into one folder would write
  // the same names at once.
  auto held = release::lock_release_folder(folder);
  if (!held) return core::fail(std::move(held.error().sentence));

  if (auto refusal = input_refusal(input))
    return core::fail(format("cannot read {}: {}", core::display_path(input), *refusal));
  // Before a sample is read: a file the machine cannot hold would otherwise
  // be left to the out-of-memory killer part way through.
  const bool from_floats = floats_suffice(options);
  if (auto refusal = engine::file_memory_refusal(input, options.rows, options.reference_mode, from_floats))
    return core::fail(std::move(*refusal));
  doing = "read";
  // A source floats cannot hold, or a short one (its header says so), is
  // read once, whole.
  bool floats_hold_it = false;
  if (from_floats) {
    const auto shape = io::decode::read_audio_shape(input);
    floats_hold_it = shape && engine::reads_as_floats(*shape);
  }
  if (floats_hold_it) {
    auto floats = engine::load_floats(input);
    if (!floats) return core::fail(unreadable_words(floats.error(), input));
    if (*floats) {
      auto exported = export_floats(**floats, input, folder, options, doing);
      if (exported) held->keep_folder();
      return exported;
    }
    // Samples floats cannot hold (NaN or infinity among them): read as doubles.
  }
  auto loaded = engine::load(input);
  if (!loaded) return core::fail(unreadable_words(loaded.error(), input));
  if (auto refusal = export_overwrites_input(input, folder, options, loaded->buffer.sample_rate))
    return core::fail(std::move(*refusal));
  if (auto refusal = engine::non_finite_refusal(*loaded)) return core::fail(std::move(*refusal));
  auto asked = asked_of(options, loaded->sample_rate, loaded->buffer.channels.size());
  if (!asked) return core::fail(std::move(asked.error()));
  const std::optional<engine::Controls>& controls = asked->controls;

  doing = "analyse";
  const auto analyse_start = Clock::now();
  // Without controls or a check of the preview nothing reads the source
  // after the analysis: the analysis takes it and lets it go as soon as its
  // own shaped signal stands in for it. Nothing replans either, so the
  // prediction cache, which would be held beside the shaped signal and the
  // master at the analysis' peak, is not made.
  const bool source_read_later = controls.has_value() || options.verify;
  auto analysed = source_read_later
                      ? engine::analyse(loaded->buffer, asked->base)
                      : engine::analyse_consuming(
                            std::exchange(loaded->buffer, core::AudioBuffer{{}, loaded->buffer.sample_rate}),
                            asked->base, false);
  core::chain::preview::Analysis analysis = std::move(analysed.second);
  // Without controls the export is of the analysis' own plan, whose master
  // the analysis has already rendered bit for bit: it is kept for the export.
  // Otherwise the master is made again by the export.
  std::optional<core::AudioBuffer> analysed_master;
  if (!controls) analysed_master = std::move(analysed.first);
  analysed.first = {};
  say_analysed(analysis, analyse_start, asked->adjusted, options);

  core::chain::Plan plan = analysis.plan;
  if (controls) {
    auto replanned = replanned_plan(*loaded, analysis, asked->adjusted);
    if (!replanned) return core::fail(std::move(replanned.error()));
    plan = std::move(*replanned);
  }
  if (options.verify) {
    if (auto verified = say_verified(*loaded, analysis, plan); !verified) return verified;
  }
  say_matching(analysis);
  if (!(plan == analysis.plan)) analysed_master.reset();
  // The analysis' caches have no reader in the export.
  analysis = {};
  // The one read is over: a file written to while it was read (or since)
  // gave audio of neither version, and nothing is written from it.
  if (auto refusal = engine::changed_refusal(input, loaded->identity)) return core::fail(std::move(*refusal));
  doing = "export";
  auto exported = export_files(*loaded, input, folder, options, plan, std::move(analysed_master));
  if (exported) held->keep_folder();
  return exported;
}

}  // namespace

core::Result<void> headless(const std::vector<std::string>& args) {
  std::string_view doing = "read";
  try {
    return export_one(args, doing);
  } catch (const std::bad_alloc&) {
    // Not a fault: the memory left cannot hold what this file needs. Every
    // file written so far is whole (written aside and renamed).
    return core::fail(
        format("not enough memory to {} {}", doing, core::display_path(std::filesystem::path(args.at(1)))));
  } catch (const std::system_error& e) {
    // A thread the memory left cannot give a stack to is the same shortage.
    if (e.code() != std::errc::resource_unavailable_try_again) throw;
    return core::fail(
        format("not enough memory to {} {}", doing, core::display_path(std::filesystem::path(args.at(1)))));
  }
}

int run_command_line(const std::vector<std::string>& args) {
  const auto usage = [] {
    const std::string text = std::string(usage_text()) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  };
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  core::Result<void> result;
  if (rest.size() >= 3 && rest[0] == "export") {
    result = headless(rest);
  } else if (!rest.empty() && rest[0] == "release") {
    result = headless_release(std::vector<std::string>(rest.begin() + 1, rest.end()));
  } else {
    return usage();
  }
  if (!result) {
    const std::string text = result.error() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  return 0;
}

}  // namespace tarvik::app::headless
