#pragma once
// Ends a private X server (Xvfb) that this process started, within a bound.
//
// Xvfb's SIGTERM handler only sets a flag. Its main loop reads that flag just
// before it sleeps in epoll_wait, and an idle server sleeps until its next
// timer: the screen saver's, 600 s after start. A SIGTERM landing between the
// look and the sleep (more likely on busy cores) is noticed only then: one
// run's supervisor, and the test reading its output, waited ten minutes.
// SIGTERM is therefore sent again until the server has gone (each one ends a
// sleep), and past the bound it is killed.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace probe {

// Ends `pid` (a child of this process) and reaps it. True when it ended on
// SIGTERM within `bound`; false when it had to be killed (or was not ours).
inline bool end_x_server(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (::kill(pid, SIGTERM) != 0) break;
    for (int i = 0; i < 10; ++i) {
      const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
      if (r == pid) return true;
      if (r < 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

}  // namespace probe
