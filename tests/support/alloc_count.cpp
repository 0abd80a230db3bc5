/*
 * Replaces the program's operator new and delete with malloc and free, counting calls per thread
 * and keeping the largest request across threads.
 */
#include "alloc_count.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local std::uint64_t count = 0;
std::atomic<std::uint64_t> largest{0};
}

namespace tarvik::test {
std::uint64_t allocations() { return count; }
std::uint64_t largest_allocation() { return largest.load(std::memory_order_relaxed); }
void reset_largest_allocation() { largest.store(0, std::memory_order_relaxed); }
}  // namespace tarvik::test

// The plain forms; the array and nothrow forms of the library call these.
void* operator new(std::size_t size) {
  ++count;
  std::uint64_t seen = largest.load(std::memory_order_relaxed);
  // A failed exchange refreshes seen, so a larger value from another thread ends the loop.
  while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  // malloc(0) may return null, which would look like exhausted memory.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
