/*
 * Runs the check in place when not root; otherwise forks a child that drops its privileges and
 * sends the failure text back through a pipe.
 */
#include "ordinary_user.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace tarvik::test {

std::string as_ordinary_user(const std::function<std::string()>& check) {
  if (::geteuid() != 0) return check();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string failure;
    // The group goes first: after setuid the child could no longer change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      failure = "cannot drop privileges";
    else
      failure = check();
    if (!failure.empty()) (void)!::write(pipe_fds[1], failure.data(), failure.size());
    ::_exit(failure.empty() ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string failure;
  char buffer[512];
  // Drained before waitpid, or a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, std::size_t(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Catches a child that died without writing anything.
  if (failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) failure = "the child failed";
  return failure;
}

}  // namespace tarvik::test
