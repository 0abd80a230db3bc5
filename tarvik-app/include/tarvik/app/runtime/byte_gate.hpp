#pragma once
// Memory held at once by the jobs of one pool, bounded: a job asks for the
// bytes it will hold before it makes them and gives them back when they are
// freed. A job waits while its bytes would take the total over the budget,
// unless nothing is held: one job larger than the whole budget still runs,
// alone.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace tarvik::app::runtime {

class ByteGate {
 public:
  explicit ByteGate(std::uint64_t budget_bytes) : budget_(budget_bytes) {}
  ByteGate(const ByteGate&) = delete;
  ByteGate& operator=(const ByteGate&) = delete;

  // Waits for room for `bytes`, then holds them.
  void acquire(std::uint64_t bytes);
  // Gives back `bytes` of what is held.
  void release(std::uint64_t bytes);
  // Bytes held now, and the most held at once so far.
  std::uint64_t held() const;
  std::uint64_t peak() const;
  std::uint64_t budget() const { return budget_; }

 private:
  const std::uint64_t budget_;
  mutable std::mutex lock_;
  std::condition_variable room_;
  std::uint64_t held_ = 0;
  std::uint64_t peak_ = 0;
};

// Bytes of memory the system can give without swapping (MemAvailable of
// /proc/meminfo); absent when it does not say.
std::optional<std::uint64_t> available_memory_bytes();
// MemAvailable in bytes from the text of /proc/meminfo ("MemAvailable:
// 15000000 kB"); absent without a readable line or on overflow.
std::optional<std::uint64_t> memory_available_in(std::string_view meminfo);

}  // namespace tarvik::app::runtime
