#include "tarvik/app/runtime/xdg_open.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace tarvik::app::runtime {

namespace {

// Starts the tool; 0, or the error number of the failed start.
int spawn_xdg_open(const std::string& target) {
  std::string tool = "xdg-open";
  std::string argument = target;
  char* argv[] = {tool.data(), argument.data(), nullptr};
  pid_t pid = -1;
  // glibc's posix_spawnp reports a failed exec (tool not found, not
  // executable) as its own result, so the failure reaches the caller.
  // This program ignores SIGPIPE; the tool and what it starts are given the
  // ordinary disposition back, which a shell pipeline relies on.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const int failed = posix_spawnp(&pid, tool.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return failed;
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the reaper: the opened program still runs; only its exit
    // status is left unread.
  }
  return 0;
}

}  // namespace

core::Result<void> xdg_open(const std::string& target) {
  if (const int failed = spawn_xdg_open(target); failed != 0) return core::fail(std::strerror(failed));
  return {};
}

core::Result<void> xdg_open_folder(const std::string& folder) {
  const int failed = spawn_xdg_open(folder);
  // posix_spawnp says ENOENT when no PATH entry holds the tool.
  if (failed == ENOENT) return core::fail(std::string(no_folder_opener));
  if (failed != 0) return core::fail(std::strerror(failed));
  return {};
}

}  // namespace tarvik::app::runtime
