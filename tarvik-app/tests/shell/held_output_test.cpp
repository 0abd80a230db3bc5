// Nothing a test starts can hold it past its end: a command's output is not
// read past a short grace once the command has ended (tests/support/
// command_output.hpp), and a private X server that misses its SIGTERM is
// ended within a bound (shell_probe/end_x_server.hpp). Either wait, left
// unbounded, once held a passing window test for ten minutes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>

#include "../../shell_probe/end_x_server.hpp"
#include "command_output.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(HeldOutput, ReadEndsAGraceAfterTheCommand) {
  struct Case {
    std::string command;
    int status;
    std::string output;
    std::string held_by;  // part of the holders' names; empty for none
  };
  const Case cases[] = {
      {"echo one; echo two", 0, "one\ntwo\n", ""},
      {"echo gone; exit 3", 3, "gone\n", ""},
      // A background process that inherited the output outlives the shell
      // by a minute, as a daemon would.
      {"(exec sleep 60 &); echo left", 0, "left\n", "(sleep)"},
  };
  for (const Case& c : cases) {
    const auto start = Clock::now();
    const tarvik::test::CommandOutput run = tarvik::test::read_command(c.command, 1s);
    // The grace (1 s) and the look through /proc; far from the minute.
    EXPECT_LT(seconds_since(start), 20.0) << c.command;
    EXPECT_EQ(run.status, c.status) << c.command;
    EXPECT_EQ(run.output, c.output) << c.command;
    if (c.held_by.empty()) {
      EXPECT_EQ(run.held_by, "") << c.command;
    } else {
      EXPECT_NE(run.held_by.find(c.held_by), std::string::npos) << c.command << ": " << run.held_by;
    }
  }
}

// A stand-in for the server, started with its output on a pipe; "ready" once
// its signal disposition is in place.
pid_t start_stand_in(const std::string& script) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string said;
  pollfd p{fds[0], POLLIN, 0};
  const auto start = Clock::now();
  while (said.find("ready") == std::string::npos && seconds_since(start) < 30 && poll(&p, 1, 100) >= 0) {
    char c;
    if ((p.revents & (POLLIN | POLLHUP)) != 0) {
      if (read(fds[0], &c, 1) <= 0) break;
      said += c;
    }
  }
  close(fds[0]);
  return said.find("ready") != std::string::npos ? pid : -1;
}

TEST(HeldOutput, AnXServerThatMissesItsSigtermEndsWithinTheBound) {
  struct Case {
    const char* what;
    std::string script;
    std::chrono::milliseconds bound;
    bool on_sigterm;
  };
  const Case cases[] = {
      // The first SIGTERM lost, as in the server's race; the next one ends it.
      {"misses one", "trap 'trap - TERM' TERM; echo ready; while :; do sleep 0.05; done", 20s, true},
      // Deaf to SIGTERM: killed at the bound.
      {"deaf", "trap '' TERM; echo ready; while :; do sleep 0.05; done", 1s, false},
  };
  for (const Case& c : cases) {
    const pid_t pid = start_stand_in(c.script);
    ASSERT_GT(pid, 0) << c.what;
    const auto start = Clock::now();
    auto ended = std::async(std::launch::async, [&] { return probe::end_x_server(pid, c.bound); });
    if (ended.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << c.what << ": still waiting on the server after 60 s";
      kill(pid, SIGKILL);
    }
    const bool on_sigterm = ended.get();
    EXPECT_EQ(on_sigterm, c.on_sigterm) << c.what;
    EXPECT_LT(seconds_since(start), std::chrono::duration<double>(c.bound).count() + 10) << c.what;
    // Reaped: nothing of it is left.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << c.what;
  }
}

}  // namespace
