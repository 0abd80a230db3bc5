#pragma once
// A running 64-bit hash of the bytes a decode reads from its file, so that a
// later read can tell whether it met the same bytes although the file kept
// its size, inode and modification time. XXH64 with seed 0 (libxxhash): the
// same bytes in the same order give the same value however they arrive in
// pieces.
#include <cstdint>
#include <memory>
#include <span>

struct XXH64_state_s;

namespace tarvik::io::read_hash {

class Running {
 public:
  // Adds the next bytes read.
  void add(std::span<const std::uint8_t> bytes);
  // The hash of every byte added so far (nothing added: XXH64 of no bytes).
  std::uint64_t value() const;

 private:
  struct Free {
    void operator()(XXH64_state_s* state) const;
  };
  std::unique_ptr<XXH64_state_s, Free> state_;  // made by the first add
};

// The hash of `bytes` at once.
std::uint64_t of(std::span<const std::uint8_t> bytes);

}  // namespace tarvik::io::read_hash
