#include "tarvik/app/commands/state_commands.hpp"

#include "tarvik/app/commands/release_plan.hpp"
#include "tarvik/app/commands/settings_commands.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/readout/readout_json.hpp"

namespace tarvik::app::commands {

namespace {

Outcome readout_row(const AppHandle& app, const shell::Args&) {
  // The cover's bytes go in from the text kept with them, not encoded again.
  return Output{JsonText{json::readout_json(readout(*app.state))}};
}

Outcome get_jobs_row(const AppHandle& app, const shell::Args&) { return json_reply(get_jobs(*app.state)); }

Outcome set_jobs_row(const AppHandle& app, const shell::Args& args) {
  // Null is the default; a call without the key is no page's and saves
  // nothing.
  if (auto given = args.present("jobs"); !given) return std::unexpected(given.error());
  auto jobs = args.optional_count("jobs");
  if (!jobs) return std::unexpected(jobs.error());
  return null_reply(set_jobs(*app.state, *jobs));
}

Outcome get_theme_row(const AppHandle& app, const shell::Args&) { return json_reply(get_theme(*app.state)); }

Outcome set_theme_row(const AppHandle& app, const shell::Args& args) {
  auto theme = args.text("theme");
  if (!theme) return std::unexpected(theme.error());
  return null_reply(set_theme(app, *theme));
}

Outcome release_export_names_row(const AppHandle& app, const shell::Args& args) {
  auto rows = args.texts("rows");
  if (!rows) return std::unexpected(rows.error());
  auto containers = args.texts("containers");
  if (!containers) return std::unexpected(containers.error());
  auto mp3 = args.flag("mp3");
  if (!mp3) return std::unexpected(mp3.error());
  return json_reply(release_export_names(*app.state, *rows, *containers, *mp3));
}

constexpr Command rows[] = {
    {"readout", Runs::main, readout_row},
    {"get_jobs", Runs::main, get_jobs_row},
    {"set_jobs", Runs::main, set_jobs_row},
    {"get_theme", Runs::main, get_theme_row},
    {"set_theme", Runs::main, set_theme_row},
    {"release_export_names", Runs::main, release_export_names_row},
};

}  // namespace

std::span<const Command> state_commands() { return rows; }

}  // namespace tarvik::app::commands
