// tarvik-app: the Halvane program. "--headless" as the first argument runs a
// command-line mode; the window is wired here when it is built.
#include <string>
#include <vector>

#include "tarvik/app/headless/export_mode.hpp"
#include "tarvik/app/headless/options.hpp"
#include "tarvik/core/huge_pages.hpp"

int main(int argc, char** argv) {
  tarvik::core::restart_with_huge_pages(argv);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--headless") return tarvik::app::headless::run_command_line(args);
  // No window yet: every other use prints the usage text.
  const std::string usage = std::string(tarvik::app::headless::usage_text()) + "\n";
  std::fputs(usage.c_str(), stderr);
  return 1;
}
