#pragma once
// The standard output of a shell command, read to its end, without waiting
// on whatever the command left behind: once the command's shell has ended,
// its output has a short grace to close; a process still holding it then
// (a daemon that inherited it, a server that missed its SIGTERM) is named
// and killed, and the read ends there. Reading to the pipe's end alone once
// let such a process hold a passing test for ten minutes.
#include <chrono>
#include <string>

namespace tarvik::test {

struct CommandOutput {
  int status = -1;     // the shell's exit code; -1 when it did not exit normally
  std::string output;  // what reached standard output
  // Empty, or the processes that still held the output open `grace` after
  // the command ended ("pid 123 (sleep)", …), killed since.
  std::string held_by;
};

// Runs `command` with /bin/sh -c. Its standard error is the caller's unless
// the command redirects it.
CommandOutput read_command(const std::string& command,
                           std::chrono::milliseconds grace = std::chrono::seconds(10));

// The same, a GoogleTest failure added when the output was held open.
CommandOutput read_command_checked(const std::string& command);

}  // namespace tarvik::test
