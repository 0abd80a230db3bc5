#include "tarvik/app/selftest/thread_times.hpp"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tarvik/app/runtime/self_test_env.hpp"

namespace tarvik::app::selftest {

core::Result<ThreadTimes> autotest_thread_times() {
  if (!runtime::autotest_present()) return core::fail("only the self-test reads its threads' times");
  ThreadTimes times;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  times.clock_ms = static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  // schedstat's first field: nanoseconds on a core. A thread that ends
  // while the folder is listed is skipped.
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::ifstream in(it->path() / "schedstat");
    double ns = 0;
    const std::string name = it->path().filename().string();
    if (in >> ns && !name.empty()) times.cpu_ms[std::stoull(name)] = ns / 1e6;
  }
  return times;
}

}  // namespace tarvik::app::selftest
