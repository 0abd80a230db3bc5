/*
 * Hashes bytes with XXH64, in one call or piece by piece, both giving the same value for the same
 * bytes.
 */
#include "tarvik/io/read_hash.hpp"

#include <xxhash.h>

#include <new>

namespace tarvik::io::read_hash {

namespace {

constexpr XXH64_hash_t seed = 0;

}  // namespace

void Running::Free::operator()(XXH64_state_s* state) const { XXH64_freeState(state); }

void Running::add(std::span<const std::uint8_t> bytes) {
  if (!state_) {
    state_.reset(XXH64_createState());
    if (!state_) throw std::bad_alloc();
    XXH64_reset(state_.get(), seed);
  }
  XXH64_update(state_.get(), bytes.data(), bytes.size());
}

// No state exists before the first add; the result is then the hash of zero bytes.
std::uint64_t Running::value() const { return state_ ? XXH64_digest(state_.get()) : XXH64(nullptr, 0, seed); }

std::uint64_t of(std::span<const std::uint8_t> bytes) { return XXH64(bytes.data(), bytes.size(), seed); }

}  // namespace tarvik::io::read_hash
