#include "tarvik/io/read_hash.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tarvik::io::read_hash {

namespace {

constexpr std::uint64_t p1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t p2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t p3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t p4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t p5 = 0x27D4EB2F165667C5ULL;

std::uint64_t little64(const std::uint8_t* at) {
  std::uint64_t v;
  std::memcpy(&v, at, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

std::uint32_t little32(const std::uint8_t* at) {
  std::uint32_t v;
  std::memcpy(&v, at, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

std::uint64_t lane_round(std::uint64_t lane, std::uint64_t input) {
  lane += input * p2;
  lane = std::rotl(lane, 31);
  return lane * p1;
}

std::uint64_t merge(std::uint64_t hash, std::uint64_t lane) {
  hash ^= lane_round(0, lane);
  return hash * p1 + p4;
}

void stripe(std::array<std::uint64_t, 4>& lanes, const std::uint8_t* at) {
  lanes[0] = lane_round(lanes[0], little64(at));
  lanes[1] = lane_round(lanes[1], little64(at + 8));
  lanes[2] = lane_round(lanes[2], little64(at + 16));
  lanes[3] = lane_round(lanes[3], little64(at + 24));
}

}  // namespace

void Running::add(std::span<const std::uint8_t> bytes) {
  if (!started_) {
    lanes_ = {p1 + p2, p2, 0, 0 - p1};
    started_ = true;
  }
  total_ += bytes.size();
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  if (pending_size_ > 0) {
    const std::size_t take = std::min(left, pending_.size() - pending_size_);
    std::memcpy(pending_.data() + pending_size_, at, take);
    pending_size_ += take;
    at += take;
    left -= take;
    if (pending_size_ < pending_.size()) return;
    stripe(lanes_, pending_.data());
    pending_size_ = 0;
  }
  // Four independent lanes: the bulk runs at memory speed.
  std::array<std::uint64_t, 4> lanes = lanes_;
  for (; left >= 32; at += 32, left -= 32) stripe(lanes, at);
  lanes_ = lanes;
  if (left > 0) std::memcpy(pending_.data(), at, left);
  pending_size_ = left;
}

std::uint64_t Running::value() const {
  std::uint64_t hash;
  if (total_ >= 32) {
    hash = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) + std::rotl(lanes_[3], 18);
    for (const std::uint64_t lane : lanes_) hash = merge(hash, lane);
  } else {
    hash = p5;
  }
  hash += total_;
  const std::uint8_t* at = pending_.data();
  std::size_t left = pending_size_;
  for (; left >= 8; at += 8, left -= 8) {
    hash ^= lane_round(0, little64(at));
    hash = std::rotl(hash, 27) * p1 + p4;
  }
  if (left >= 4) {
    hash ^= static_cast<std::uint64_t>(little32(at)) * p1;
    hash = std::rotl(hash, 23) * p2 + p3;
    at += 4;
    left -= 4;
  }
  for (; left > 0; ++at, --left) {
    hash ^= static_cast<std::uint64_t>(*at) * p5;
    hash = std::rotl(hash, 11) * p1;
  }
  hash ^= hash >> 33;
  hash *= p2;
  hash ^= hash >> 29;
  hash *= p3;
  hash ^= hash >> 32;
  return hash;
}

std::uint64_t of(std::span<const std::uint8_t> bytes) {
  Running running;
  running.add(bytes);
  return running.value();
}

}  // namespace tarvik::io::read_hash
