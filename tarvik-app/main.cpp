// tarvik-app: the Halvane program. "--headless" as the first argument runs a
// command-line mode; "--help", "--version" or another option first is
// answered without a window; anything else opens the window.
#include <csignal>
#include <string>
#include <vector>

#include "tarvik/app/engine/stored_prediction.hpp"
#include "tarvik/app/headless/export_mode.hpp"
#include "tarvik/app/headless/options.hpp"
#include "tarvik/app/startup/command_line.hpp"
#include "tarvik/app/startup/window_app.hpp"
#include "tarvik/core/huge_pages.hpp"

int main(int argc, char** argv) {
  // A reader of standard output that has gone (`| head -1`) must not end the
  // work half done: a failed write of a progress line is only a lost line,
  // and the exit code still says how the work went.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Only the command line restarts itself for huge pages: loading the whole
  // program (WebKit, GTK) twice cost the window's first paint 0.3-0.4 s on a
  // quiet machine and about a second on two busy cores, and its web
  // processes would inherit the tunable.
  if (!args.empty() && args[0] == "--headless") {
    tarvik::core::restart_with_huge_pages(argv);
    tarvik::app::engine::set_prediction_folder(tarvik::app::engine::temporary_folder());
    return tarvik::app::headless::run_command_line(args);
  }
  if (auto answered = tarvik::app::startup::answer_option(args, tarvik::app::headless::usage_text())) return *answered;
  return tarvik::app::startup::main(argc, argv);
}
