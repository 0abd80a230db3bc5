/*
 * Answers the options that need no window. answer_option looks at the first argument alone and
 * returns an exit code once it has written its answer, or nothing when the program should go on to
 * start. The arguments come without the program's name.
 */
#include "tarvik/app/startup/command_line.hpp"

#include <cstdio>

#include "tarvik/app/model/product.hpp"
#include "tarvik/core/path_text.hpp"

namespace tarvik::app::startup {

namespace {

constexpr std::string_view window_usage =
    "tarvik-app [--] [<file or folder> ...]\n"
    "\n"
    "Opens the window. Each file named is added to the track list, in the order\n"
    "given; a folder adds its audio files one level deep, as \"choose a folder…\"\n"
    "does. A name that cannot be read is listed among the files that could not be\n"
    "added. \"--\" first: every argument after it is a file, even one that begins\n"
    "with \"--\".\n"
    "\n"
    "tarvik-app --help | --version\n"
    "\n";

void write(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

std::string program_usage(std::string_view headless_usage) {
  return std::string(window_usage) + std::string(headless_usage);
}

std::string version_text() { return std::string(model::product::name) + " " + std::string(model::product::version); }

std::optional<int> answer_option(const std::vector<std::string>& args, std::string_view headless_usage) {
  if (args.empty()) return std::nullopt;
  const std::string& first = args[0];
  if (first == "--help") {
    write(stdout, program_usage(headless_usage) + "\n");
    return 0;
  }
  if (first == "--version") {
    write(stdout, version_text() + "\n");
    return 0;
  }
  // A bare "--" is two characters long and passes, as it marks the files that follow; "--x" is
  // refused with code 1. The argument may not be valid UTF-8, hence the lossy conversion before
  // printing.
  if (first.size() > 2 && first.starts_with("--")) {
    write(stderr, "unknown option " + core::utf8_lossy(first) + "\n" + program_usage(headless_usage) + "\n");
    return 1;
  }
  return std::nullopt;
}

}  // namespace tarvik::app::startup
