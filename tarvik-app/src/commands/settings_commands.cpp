/*
 * Loads, reports and changes the two stored settings, the theme and the number of tracks at a
 * time. load_settings fills the model from the file; the setters check the value, change the model
 * and save under one lock, and put the old value back when saving fails. The model holds two job
 * counts: jobs_setting is the stored choice, and jobs is the one in force, where a pin from the
 * environment wins.
 */
#include "tarvik/app/commands/settings_commands.hpp"

#include <cstdlib>

#include "tarvik/app/runtime/json_writer.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/pinned_jobs.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/app/model/settings.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

using model::JobsJson;
using model::ModelGuard;
using runtime::pinned_jobs;

namespace text = core::text;

namespace {

// A variable set to nothing counts as not set, so an empty TARVIK_SETTINGS falls through to the
// next choice. The pointer belongs to the environment and is to be used at once.
const char* set_variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::string jobs_words(const std::optional<std::uint64_t>& jobs) {
  return jobs ? std::to_string(*jobs) : std::string("the default");
}

}  // namespace

// The first match wins: TARVIK_SETTINGS names the file itself, while TARVIK_AUTOTEST and the
// config folder name a folder that holds settings.json. With /a/s.json in the first and /t in the
// second, the answer is /a/s.json; with the second alone it is /t/settings.json.
std::optional<std::filesystem::path> settings_location(const std::optional<std::filesystem::path>& config_dir) {
  if (const char* path = set_variable("TARVIK_SETTINGS")) return std::filesystem::path(path);
  if (const char* folder = set_variable("TARVIK_AUTOTEST")) return std::filesystem::path(folder) / "settings.json";
  if (config_dir) return *config_dir / "settings.json";
  return std::nullopt;
}

void load_settings(const model::AppHandle& app) {
  const std::optional<std::filesystem::path> path = settings_location(app.config_dir);
  model::settings::Settings stored;
  std::optional<std::string> note;
  if (path) {
    std::tie(stored, note) = model::settings::load(*path);
  } else {
    note = "no config folder: the defaults are used";
  }
  // More tracks at a time than the machine has cores is refused when set in
  // the window; a file saying so is read as the window would have let it be.
  if (auto checked = model::settings::check_jobs(stored.jobs, runtime::available_cores()); !checked) {
    const std::string refused = text::format("{}: jobs {} not used: {}", core::display_path(*path), *stored.jobs,
                                             checked.error());
    // Joined to the note from loading, so that neither message is lost.
    note = note ? text::format("{}; {}", *note, refused) : refused;
    // Only the job count is dropped; the theme from the same file is still used.
    stored.jobs.reset();
  }
  const std::optional<std::uint64_t> pin = runtime::pinned_jobs();

  // Locked only now, so that reading the file does not hold up other users of the model.
  model::ModelGuard model = lock(*app.state);
  model->theme = model::settings::theme_of(stored);
  model->jobs_setting = stored.jobs;
  // With 4 in the file and a pin of 2, jobs_setting is 4 and jobs is 2.
  model->jobs = pin ? pin : stored.jobs;
  model->settings_path = path;
  const double now = runtime::wall_s();
  runtime::log_line(text::format("[settings {:.3}] {}: theme {}, tracks at a time {}{}", now,
                        path ? core::display_path(*path) : std::string("—"), model->theme, jobs_words(stored.jobs),
                        pin ? text::format(" (TARVIK_JOBS={} wins)", *pin) : std::string()));
  if (note) {
    runtime::log_line(text::format("[settings {:.3}] {}", now, *note));
    // Said in the window too: a person who never reads standard error would
    // otherwise find their settings gone without a word.
    if (path && !model->error) model->error = *note;
  }
}

// The model must already be locked by the caller. It is jobs_setting that is saved, not jobs, so a
// pin from the environment does not find its way into the file.
core::Result<void> store_settings(const model::Model& model) {
  if (!model.settings_path) return core::fail("the settings have no file");
  return model::settings::save(*model.settings_path, model::settings::Settings{model.jobs_setting, model.theme});
}

model::JobsJson get_jobs(model::AppState& state) {
  const unsigned cores = runtime::available_cores();
  const std::uint64_t memory = runtime::installed_memory_bytes().value_or(0);
  ModelGuard model = lock(state);
  JobsJson out;
  // The stored choice and the pin are reported apart, so a reader can tell that a choice exists
  // but is overruled.
  out.setting = model->jobs_setting;
  out.default_ = runtime::parallel_workers(cores, memory);
  out.cores = cores;
  out.by_cores = runtime::workers_by_cores(cores);
  out.memory = runtime::workers_by_memory(memory);
  out.share = 30;
  out.env = pinned_jobs();
  return out;
}

core::Result<void> set_jobs(model::AppState& state, std::optional<std::uint64_t> jobs) {
  return set_jobs(state, jobs, runtime::available_cores());
}

// The core count is a parameter, so the limit can be checked against a number other than this
// machine's. A refused value returns before the model is touched.
core::Result<void> set_jobs(model::AppState& state, std::optional<std::uint64_t> jobs, unsigned cores) {
  if (auto checked = model::settings::check_jobs(jobs, cores); !checked) return checked;
  model::ModelGuard model = lock(state);
  const std::optional<std::uint64_t> old = model->jobs_setting;
  model->jobs_setting = jobs;
  if (auto stored = store_settings(*model); !stored) {
    // If 4 was stored and saving 6 fails, the setting is 4 again; jobs has not been changed yet,
    // as it is assigned only after the save.
    model->jobs_setting = old;
    return stored;
  }
  const std::optional<std::uint64_t> pin = runtime::pinned_jobs();
  // Under a pin the new choice is saved but does not change the count in force.
  model->jobs = pin ? pin : jobs;
  runtime::log_line(text::format("[settings {:.3}] tracks at a time: {}", runtime::wall_s(), jobs_words(jobs)));
  return {};
}

std::string get_theme(model::AppState& state) {
  model::ModelGuard model = lock(state);
  return model->theme;
}

core::Result<void> set_theme(const model::AppHandle& app, const std::string& theme) {
  if (auto checked = model::settings::check_theme(theme); !checked) return checked;
  {
    // The block ends the lock before the event is sent, so the model is free while "theme" goes
    // out.
    model::ModelGuard model = lock(*app.state);
    std::string old = model->theme;
    model->theme = theme;
    if (auto stored = store_settings(*model); !stored) {
      model->theme = std::move(old);
      return stored;
    }
  }
  runtime::log_line(text::format("[settings {:.3}] theme: {}", runtime::wall_s(), theme));
  (void)app.emit("theme", json::to_json(theme));
  return {};
}

namespace {

Outcome get_jobs_row(const model::AppHandle& app, const calls::Args&) { return json_reply(commands::get_jobs(*app.state)); }

Outcome set_jobs_row(const model::AppHandle& app, const calls::Args& args) {
  // Null is the default; a call without the key is no page's and saves
  // nothing.
  if (auto given = args.present("jobs"); !given) return std::unexpected(given.error());
  auto jobs = args.optional_count("jobs");
  // An error here is a value that cannot be read as a count; null arrives as an empty optional and
  // is passed on as the default.
  if (!jobs) return std::unexpected(jobs.error());
  return null_reply(set_jobs(*app.state, *jobs));
}

Outcome get_theme_row(const model::AppHandle& app, const calls::Args&) { return json_reply(get_theme(*app.state)); }

Outcome set_theme_row(const model::AppHandle& app, const calls::Args& args) {
  auto theme = args.text("theme");
  if (!theme) return std::unexpected(theme.error());
  return null_reply(set_theme(app, *theme));
}

}  // namespace

std::span<const Command> settings_commands() {
  static const Command rows[] = {
      {"get_jobs", Runs::main, get_jobs_row},
      {"set_jobs", Runs::main, set_jobs_row},
      {"get_theme", Runs::main, get_theme_row},
      {"set_theme", Runs::main, set_theme_row},
  };
  return rows;
}

}  // namespace tarvik::app::commands
