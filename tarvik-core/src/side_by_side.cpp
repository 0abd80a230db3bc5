/*
 * Runs a job for each index across several threads, and picks a thread count from 1 to 8 by the
 * CPUs available. Workers, the calling thread among them, claim indices from one shared counter.
 */
#include "tarvik/core/side_by_side.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvik::core {

void side_by_side(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& each) {
  if (threads <= 1 || count <= 1) {
    // Here a throw skips the remaining indices; the threaded path below still runs them.
    for (std::size_t i = 0; i < count; ++i) each(i);
    return;
  }
  std::vector<std::exception_ptr> thrown(count);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        each(i);
      } catch (...) {
        // Each index has its own slot, so no lock is needed.
        thrown[i] = std::current_exception();
      }
    }
  };
  {
    // These join at the end of the scope, before thrown is read.
    std::vector<std::jthread> helpers;
    const std::size_t wanted = std::min<std::size_t>(threads, count) - 1;
    try {
      helpers.reserve(wanted);
      for (std::size_t w = 0; w < wanted; ++w) helpers.emplace_back(work);
    } catch (const std::system_error&) {
    }
    work();
  }
  // The lowest failing index is the one reported, whatever the timing.
  for (const std::exception_ptr& e : thrown) {
    if (e) std::rethrow_exception(e);
  }
}

unsigned pass_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // More CPUs than a fixed set holds: the machine's count serves.
  const unsigned cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                                       : std::thread::hardware_concurrency();
  return std::clamp(cpus, 1u, 8u);
}

}  // namespace tarvik::core
