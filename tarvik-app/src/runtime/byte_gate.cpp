/*
 * Holds back work until its bytes fit a shared budget, and reads from /proc/meminfo how much
 * memory is available. Every acquire needs a later release of the same amount, or the room stays
 * taken.
 */
#include "tarvik/app/runtime/byte_gate.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace tarvik::app::runtime {

void ByteGate::acquire(std::uint64_t bytes) {
  std::unique_lock hold(lock_);
  // An amount above the whole budget enters once nothing is held, instead of waiting for ever.
  // Subtracting avoids overflow: with budget 100 and 70 held, 30 enters and 31 waits.
  room_.wait(hold, [&] { return held_ == 0 || (bytes <= budget_ && held_ <= budget_ - bytes); });
  held_ += bytes;
  peak_ = std::max(peak_, held_);
}

void ByteGate::release(std::uint64_t bytes) {
  {
    std::scoped_lock hold(lock_);
    held_ -= std::min(bytes, held_);
  }
  // Waiters want different amounts, so waking just one could pick one that still does not fit.
  room_.notify_all();
}

std::uint64_t ByteGate::held() const {
  std::scoped_lock hold(lock_);
  return held_;
}

std::uint64_t ByteGate::peak() const {
  std::scoped_lock hold(lock_);
  return peak_;
}

std::optional<std::uint64_t> memory_available_in(std::string_view meminfo) {
  constexpr std::string_view key = "MemAvailable:";
  std::size_t at = 0;
  while (at < meminfo.size()) {
    // A last line without a newline is read too.
    const std::size_t end = std::min(meminfo.find('\n', at), meminfo.size());
    std::string_view line = meminfo.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::uint64_t kib = 0;
    std::size_t digits = 0;
    for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '9'; ++digits) {
      const std::uint64_t d = static_cast<std::uint64_t>(line[digits] - '0');
      if (kib > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
      kib = kib * 10 + d;
    }
    if (digits == 0 || line.substr(digits) != " kB") return std::nullopt;
    if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    // "MemAvailable: 2048 kB" gives 2097152.
    return kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> available_memory_bytes() {
  std::ifstream in("/proc/meminfo");
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  return memory_available_in(text);
}

}  // namespace tarvik::app::runtime
