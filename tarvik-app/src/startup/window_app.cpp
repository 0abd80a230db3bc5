#include "tarvik/app/startup/window_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tarvik/app/commands/dispatch.hpp"
#include "tarvik/app/commands/settings_commands.hpp"
#include "tarvik/app/engine/stored_prediction.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/readout/choices.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/app/runtime/self_test_env.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/app/startup/app_menu.hpp"
#include "tarvik/app/startup/open_at_start.hpp"
#include "tarvik/app/startup/process_values.hpp"
#include "tarvik/app/startup/self_test_hooks.hpp"
#include "tarvik/app/startup/system_quit.hpp"
#include "tarvik/app/startup/window_commands.hpp"
#include "tarvik/app/startup/window_config.hpp"
#include "tarvik/app/startup/window_events.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::startup {

namespace {

// Every command of the window: the application's, the window's own and the
// self-test's.
std::span<const commands::Command> all_commands() {
  static const std::vector<commands::Command> table = [] {
    std::vector<commands::Command> rows(commands::command_table().begin(), commands::command_table().end());
    for (const commands::Command& row : window_commands()) rows.push_back(row);
    for (const commands::Command& row : self_test_commands()) rows.push_back(row);
    return rows;
  }();
  return table;
}

// The shell's "send to every window" as the model's event sink.
core::Result<void> send_to_windows(std::string_view event, std::string_view json) {
  auto app = window_app();
  if (!app) return std::unexpected(app.error());
  app->emit_json(event, std::string(json));
  // A new theme: the windows' own colour follows the pages'.
  if (event == "theme") app->repaint_backgrounds();
  return {};
}

// Runs once, on the main thread, when the event loop starts.
core::Result<void> setup_step(shell::App& app, const model::AppHandle& handle, const std::vector<std::string>& args) {
  if (runtime::autotest_present()) {
    // Held until the process ends: never ended, never freed.
    static const runtime::priority::Activity* const held =
        new runtime::priority::Activity(runtime::priority::Activity::begin("The window self-test"));
    (void)held;
    if (auto main = app.window("main")) {
      if (auto kept = main->set_always_on_top(true); !kept) {
        const std::string line = "autotest: the window could not be kept in front: " + kept.error() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
    }
    autotest_place_main(app, "at start");
  }
  if (auto held = system_quit::install(app); held) {
    runtime::log_line(core::text::format("[menu {:.3}] the system's quit held while working", runtime::wall_s()));
  } else {
    runtime::log_line(core::text::format("[menu {:.3}] the system's quit NOT held: {}", runtime::wall_s(), held.error()));
  }
  open_at_start(handle, args);
  return {};
}

void on_run_event(shell::App&, shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEvent::Kind::exit_requested:
      if (event.code) EXIT_CODE.store(*event.code, std::memory_order_release);
      else close_main_verdict();
      break;
    case shell::RunEvent::Kind::exit:
      std::fflush(stdout);
      std::fflush(stderr);
      // Detached workers may still hold the model: no static destructor may
      // run under them.
      std::_Exit(EXIT_CODE.load(std::memory_order_acquire));
    case shell::RunEvent::Kind::ready:
      break;
  }
}

}  // namespace

core::Result<shell::App> build_window_app(std::vector<std::string> args, shell::ShellConfig config,
                                          shell::InvokeHandler before) {
  // The made tracks' prediction caches wait on disk for the controls that
  // read them, not in the window's memory.
  engine::set_prediction_folder(engine::temporary_folder());
  auto state = std::make_shared<model::AppState>();
  auto handle = std::make_shared<model::AppHandle>(model::make_handle(state, send_to_windows));
  if (runtime::autotest_present()) {
    LAST_PAGE_LINE.store(whole_wall_seconds(), std::memory_order_release);
    watch_autotest_idle();
  }
  // Each page paints its first picture in the stored theme (the settings
  // are read before the first window is built, below), not dark and then over.
  config.page_start_script = [state, assets = config.assets] {
    std::optional<shell::Asset> source = assets ? assets("/theme_start.js") : std::nullopt;
    std::string script = source ? startup::window_config::theme_start_script(source->bytes, commands::get_theme(*state)) : std::string();
    // The lists the page builds its profiles and delivery rows from, there
    // before its scripts run.
    script += "\n" + readout::choices_start_script();
    // The main page loads the self-test's driver only when this says the mode
    // is on (app/driver.js): every other start goes without it.
    if (runtime::autotest_present()) script += "\nglobalThis.tarvikSelfTest = true;\n";
    // The self-test's negative control for its pictures: each page is kept
    // from painting on purpose by a view transition, which this web view
    // never finishes, while the page itself runs on and its DOM is whole.
    if (runtime::autotest_present() && std::getenv("TARVIK_AUTOTEST_STOP_PAINT") != nullptr) {
      script += "\naddEventListener('DOMContentLoaded', () => { if (document.startViewTransition) "
                "document.startViewTransition(() => {}); });\n";
    }
    return script;
  };
  // Until its first paint each page shows its own background, in the theme
  // it will paint in, never WebKit's white.
  config.page_background = [state, assets = config.assets](bool system_dark) {
    std::optional<shell::Asset> tokens = assets ? assets("/tokens.css") : std::nullopt;
    if (!tokens) return std::string();
    return window_config::theme_background(tokens->bytes,
                                           window_config::shown_theme(commands::get_theme(*state), system_dark));
  };
  auto shared_args = std::make_shared<const std::vector<std::string>>(std::move(args));
  shell::Builder builder;
  builder.dialogs();
  builder.manage(state);
  builder.manage(handle);
  builder.menu(window_menu);
  builder.on_menu_event(on_menu_event);
  builder.on_window_event(on_window_event);
  builder.setup([handle, shared_args](shell::App& app) { return setup_step(app, *handle, *shared_args); });
  builder.invoke_handler([handle, before = std::move(before)](shell::App& app, calls::Invoke& call) {
    if (before && before(app, call)) return true;
    return commands::dispatch(*handle, call, all_commands());
  });
  auto app = builder.build(std::move(config));
  if (!app) return std::unexpected(app.error());
  // The windows are built when the loop starts, after this.
  commands::load_settings(*handle);
  set_window_app(*app);
  return app;
}

void run_window_app(shell::App app) {
  app.run(on_run_event);
  // The loop ends only through the exit event, which ends the process.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(EXIT_CODE.load(std::memory_order_acquire));
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto config = startup::window_config::shell_config();
  core::Result<shell::App> app = config ? startup::build_window_app(std::move(args), std::move(*config))
                                        : core::Result<shell::App>(std::unexpected(config.error()));
  if (!app) {
    const std::string line = "error while building the Halvane window: " + app.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  startup::run_window_app(*app);
}

}  // namespace tarvik::app::startup
