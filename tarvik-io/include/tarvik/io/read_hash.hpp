#pragma once
// A running 64-bit hash of the bytes a decode reads from its file, so that a
// later read can tell whether it met the same bytes although the file kept
// its size, inode and modification time. XXH64 with seed 0: the same bytes
// in the same order give the same value however they arrive in pieces.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvik::io::read_hash {

class Running {
 public:
  // Adds the next bytes read.
  void add(std::span<const std::uint8_t> bytes);
  // The hash of every byte added so far (nothing added: XXH64 of no bytes).
  std::uint64_t value() const;

 private:
  std::array<std::uint64_t, 4> lanes_{};
  bool started_ = false;  // lanes_ hold the seed's lanes
  std::array<std::uint8_t, 32> pending_{};  // bytes short of a whole 32-byte stripe
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

// The hash of `bytes` at once.
std::uint64_t of(std::span<const std::uint8_t> bytes);

}  // namespace tarvik::io::read_hash
