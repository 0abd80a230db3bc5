/*
 * Runs a shell command and collects its standard output through a pipe. The pipe ends only when
 * its last writer closes it, so a background process left by the command could hold it open. Once
 * the shell has ended and the grace time has passed, such holders are found through /proc, named
 * in the result and killed.
 */
#include "command_output.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

extern char** environ;

namespace tarvik::test {

namespace {

// The processes holding a descriptor on the pipe `inode` (read through
// /proc), this one left out.
std::vector<pid_t> holders_of(ino_t inode) {
  std::vector<pid_t> found;
  // Descriptors on one pipe share its inode, and /proc shows each as a link with this text.
  const std::string wanted = "pipe:[" + std::to_string(inode) + "]";
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || pid == getpid()) continue;
    const std::string fds = "/proc/" + std::string(e->d_name) + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (dir == nullptr) continue;
    while (dirent* f = readdir(dir)) {
      char target[64] = {};
      const std::string link = fds + "/" + f->d_name;
      // readlink adds no terminator; the zeroed buffer, filled to one byte less than its size,
      // supplies it.
      if (readlink(link.c_str(), target, sizeof target - 1) > 0 && wanted == target) {
        found.push_back(pid);
        break;
      }
    }
    closedir(dir);
  }
  closedir(proc);
  return found;
}

std::string named(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string comm;
  std::getline(in, comm);
  return "pid " + std::to_string(pid) + " (" + comm + ")";
}

}  // namespace

CommandOutput read_command(const std::string& command, std::chrono::milliseconds grace) {
  CommandOutput run;
  int fds[2];
  // Close-on-exec keeps both original ends out of the shell; only the copy made as descriptor 1
  // survives.
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t shell = -1;
  const int failed = posix_spawn(&shell, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own write end must be closed, or the read below would never see the end of the
  // output.
  close(fds[1]);
  if (failed != 0) {
    close(fds[0]);
    return run;
  }
  struct stat pipe_stat {};
  fstat(fds[0], &pipe_stat);
  std::optional<std::chrono::steady_clock::time_point> ended;
  int status = 0;
  char buf[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) {
        run.output.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) break;
    }
    // The shell is reaped here at most once, and its end starts the grace time.
    if (!ended && waitpid(shell, &status, WNOHANG) == shell) ended = std::chrono::steady_clock::now();
    if (ended && std::chrono::steady_clock::now() - *ended > grace) {
      for (pid_t pid : holders_of(pipe_stat.st_ino)) {
        run.held_by += (run.held_by.empty() ? "" : ", ") + named(pid);
        kill(pid, SIGKILL);
      }
      // Nobody found (the last holder ended just now): the output is whole.
      if (run.held_by.empty()) continue;
      break;
    }
  }
  close(fds[0]);
  // The output can end before the shell was reaped, so its status is collected here.
  if (!ended) waitpid(shell, &status, 0);
  // A shell ended by a signal has no exit code and gives -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

CommandOutput read_command_checked(const std::string& command) {
  CommandOutput run = read_command(command);
  if (!run.held_by.empty()) {
    ADD_FAILURE() << "the output of `" << command << "` was still held open after it ended, by: " << run.held_by;
  }
  return run;
}

}  // namespace tarvik::test
