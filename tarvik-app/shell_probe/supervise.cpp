#include "supervise.hpp"

#include "end_x_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace probe {

namespace {

std::int64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Xvfb writes its display number to the pipe once it accepts clients.
pid_t start_xvfb(std::string& display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::string fd = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // Neither Xvfb nor what it starts (xkbcomp) holds our output open: whoever
  // reads it to its end waits for the probe alone.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    std::printf("FAIL xvfb: Xvfb cannot be started (is the xvfb package installed?)\n");
    return -1;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Only patience: the display number comes as soon as Xvfb accepts
  // clients (a fifth of a second on a quiet machine, over ten seconds on
  // cores shared with busy loops), and an Xvfb that dies ends the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 100) > 0) {
      char c;
      ssize_t n = read(fds[0], &c, 1);
      if (n <= 0 || c == '\n') break;
      number += c;
    }
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::printf("FAIL xvfb: Xvfb gave no display within 60 s\n");
    return -1;
  }
  display = ":" + number;
  return pid;
}

}  // namespace

int supervise(int argc, char** argv, int bound_s) {
  std::int64_t t0 = monotonic_ns();
  std::string display;
  pid_t xvfb = start_xvfb(display);
  if (xvfb < 0) return 1;
  setenv("DISPLAY", display.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("TARVIK_PROBE_CHILD", "1", 1);
  // Parallel runs keep their web data and caches apart; the GL shader cache
  // stays shared so that no run starts cold.
  std::string home_template = (std::filesystem::temp_directory_path() / "tarvik-probe-home-XXXXXX").string();
  std::string home = mkdtemp(home_template.data()) != nullptr ? home_template : "";
  if (!home.empty()) {
    if (std::getenv("MESA_SHADER_CACHE_DIR") == nullptr) {
      // Mesa creates only the last folder of the path it is given: without
      // the parents the cache is off and every run compiles the compositor's
      // shaders again (about 0.6 s of the first draw with compositing on).
      auto made = [](const std::filesystem::path& folder) {
        std::error_code failed;
        std::filesystem::create_directories(folder, failed);
        return !failed;
      };
      const char* h = std::getenv("HOME");
      std::filesystem::path cache;
      if (h != nullptr) cache = std::filesystem::path(h) / ".cache" / "mesa_shader_cache";
      if (cache.empty() || !made(cache)) {
        cache = std::filesystem::temp_directory_path() / "tarvik-probe-shader-cache";
        made(cache);
      }
      setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
    }
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    // Whatever the probe and its web processes put in a temporary folder
    // goes with this folder once they have ended, however they ended.
    std::error_code failed;
    if (std::filesystem::create_directory(home + "/tmp", failed)) setenv("TMPDIR", (home + "/tmp").c_str(), 1);
  }
  std::int64_t spawned = monotonic_ns();
  setenv("TARVIK_PROBE_T0", std::to_string(spawned).c_str(), 1);
  std::printf("measure xvfb-start-ms %.1f\n", (spawned - t0) / 1e6);
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    // Its own process group, so a hang takes the web processes down with it.
    setpgid(0, 0);
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  (void)argc;
  setpgid(child, child);
  int status = 0;
  int code = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound_s);
  for (;;) {
    pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      std::printf("FAIL bound: the probe did not end within %d s\n", bound_s);
      std::fflush(stdout);
      kill(-child, SIGKILL);
      waitpid(child, &status, 0);
      code = 124;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The web processes of a child that ended are gone with its group.
  kill(-child, SIGKILL);
  if (!end_x_server(xvfb, std::chrono::seconds(10))) {
    std::printf("FAIL xvfb: Xvfb did not end within 10 s of SIGTERM and was killed\n");
    std::fflush(stdout);
    if (code == 0) code = 1;
  }
  if (!home.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  return code;
}

}  // namespace probe
