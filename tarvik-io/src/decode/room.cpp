#include "room.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tarvik::io::decode {

template <class T>
void reserve_samples(std::vector<T>& samples, std::size_t frames) {
  if (frames <= samples.capacity()) return;
  samples.reserve(frames);
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  const std::size_t bytes = samples.capacity() * sizeof(T);
  if (bytes < 2 * huge) return;
  // Only whole, aligned 2 MiB stretches inside the allocation are advised;
  // the advice is a hint, and a kernel without huge pages ignores it.
  const auto begin = reinterpret_cast<std::uintptr_t>(samples.data());
  const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(huge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

template void reserve_samples<double>(std::vector<double>&, std::size_t);
template void reserve_samples<float>(std::vector<float>&, std::size_t);

}  // namespace tarvik::io::decode
