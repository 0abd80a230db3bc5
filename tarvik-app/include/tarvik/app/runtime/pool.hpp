#pragma once
// The track pool: a release is analysed and exported track by track on a few
// threads, and the rules for how many tracks run at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "tarvik/app/runtime/priority.hpp"

namespace tarvik::app::runtime {

// Runs `job(i)` for i = 0 … count − 1, in increasing order of start, on
// min(workers, max(1, count)) threads (one when `workers` is 0). Each thread
// asks `stop()` before taking an index; true ends it. A throw escaping a
// job is kept (the first one only) and its thread goes on with the next
// index; the kept one is thrown again here after every thread has ended.
// Returns the indices in the order they were started.
template <class Stop, class Job>
std::vector<std::size_t> run_pool(std::size_t count, std::size_t workers, Stop&& stop, Job&& job) {
  const std::size_t threads = workers == 0 ? 1 : std::min(workers, std::max<std::size_t>(1, count));
  std::mutex order_lock;
  std::size_t next = 0;
  std::vector<std::size_t> order;
  order.reserve(count);
  std::mutex panic_lock;
  std::exception_ptr first_panic;

  const auto keep = [&] {
    std::scoped_lock hold(panic_lock);
    if (!first_panic) first_panic = std::current_exception();
  };
  auto body = [&] {
    try {
      for (;;) {
        if (stop()) return;
        std::size_t index = 0;
        {
          std::scoped_lock hold(order_lock);
          if (next >= count) return;
          index = next++;
          order.push_back(index);
        }
        runtime::priority::user_initiated_thread();
        // One job's escaped throw leaves the rest of the queue to run.
        try {
          job(index);
        } catch (...) {
          keep();
        }
      }
    } catch (...) {
      // The pool's own bookkeeping (the stop predicate) ends this thread.
      keep();
    }
  };
  {
    // A thread that cannot be started throws std::system_error here: a fault
    // of the program that the caller's worker guard reports. The threads
    // already started are joined first.
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(body);
  }
  if (first_panic) std::rethrow_exception(first_panic);
  return order;
}

// 30 % of the logical cores, at least 1.
unsigned workers_by_cores(unsigned cores);
// One track per 6 GB (decimal) of installed memory, at least 1; 1 when the
// size is unknown (0).
unsigned workers_by_memory(std::uint64_t bytes);
// The automatic count: the smaller of the core and the memory rule.
unsigned parallel_workers(unsigned cores, std::uint64_t bytes);
// Tracks processed at a time: the pin when pinned, else the automatic count;
// never 0 and never more than the tracks (at least 1).
unsigned workers_for(bool pinned, unsigned pin, unsigned tracks, unsigned cores, std::uint64_t bytes);

// Installed physical memory in bytes; absent when the system does not say.
std::optional<std::uint64_t> installed_memory_bytes();
// A memory size as a system tool prints it ("17179869184\n", "+42"):
// trimmed, an optional "+", digits only; absent otherwise or on overflow.
std::optional<std::uint64_t> parse_memory_size(std::string_view text);
// Logical cores this process may run on (its CPU affinity); 0 when that
// cannot be read.
unsigned available_cores();
// Bytes the analyses' prediction caches are budgeted: a quarter of the
// memory, at most 3 GB; 750 MB when the memory size is unknown.
std::uint64_t cache_budget_bytes();
// The same rule for a given memory size (0: unknown).
std::uint64_t cache_budget_for(std::uint64_t memory_bytes);

}  // namespace tarvik::app::runtime
