/*
 * Sizes the worker pool and the cache from the machine's cores and installed memory. Without a
 * pin, the smaller of the core and memory limits wins, and workers_for then caps either choice by
 * the number of tracks. The worker counts computed here are at least 1, even for zero inputs.
 */
#include "tarvik/app/runtime/pool.hpp"

#include <sched.h>
#include <unistd.h>

#include <limits>

#include "tarvik/app/runtime/pinned_jobs.hpp"

namespace tarvik::app::runtime {

// Integer division rounds down: 8 cores give 240 / 100 = 2 workers, and 3 cores give 0, raised to
// 1.
unsigned workers_by_cores(unsigned cores) { return std::max(1u, cores * 30u / 100u); }

unsigned workers_by_memory(std::uint64_t bytes) {
  if (bytes == 0) return 1;
  return static_cast<unsigned>(std::max<std::uint64_t>(1, bytes / 6'000'000'000ull));
}

unsigned parallel_workers(unsigned cores, std::uint64_t bytes) {
  return std::min(workers_by_memory(bytes), workers_by_cores(cores));
}

unsigned workers_for(bool pinned, unsigned pin, unsigned tracks, unsigned cores, std::uint64_t bytes) {
  const unsigned w = pinned ? pin : parallel_workers(cores, bytes);
  if (w == 0) return 1;
  return std::min(w, std::max(1u, tracks));
}

std::optional<std::uint64_t> installed_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  const auto p = static_cast<std::uint64_t>(pages);
  const auto s = static_cast<std::uint64_t>(page_size);
  // Dividing first detects a product that would wrap past 64 bits.
  if (p > std::numeric_limits<std::uint64_t>::max() / s) return std::nullopt;
  return p * s;
}

std::optional<std::uint64_t> parse_memory_size(std::string_view text) { return parse_count(text); }

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // More CPUs than a fixed set holds: the machine's count serves.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::thread::hardware_concurrency();
  return static_cast<unsigned>(CPU_COUNT(&set));
}

std::uint64_t cache_budget_for(std::uint64_t memory_bytes) {
  if (memory_bytes == 0) return 750'000'000ull;
  // A quarter of memory up to a ceiling: 8 GB gives 2 GB, while 16 GB stops at 3 GB.
  return std::min<std::uint64_t>(memory_bytes / 4, 3'000'000'000ull);
}

std::uint64_t cache_budget_bytes() { return cache_budget_for(installed_memory_bytes().value_or(0)); }

}  // namespace tarvik::app::runtime
