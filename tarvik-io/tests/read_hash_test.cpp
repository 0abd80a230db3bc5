// The running hash of the bytes a decode reads: XXH64 (seed 0) by published
// vectors, the same however the bytes arrive in pieces, and kept by every
// whole read (WAV and the content reader's AIFF) so that another read of
// other bytes in the same place tells.
#include "tarvik/io/read_hash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.hpp"
#include "referee.hpp"
#include "tarvik/io/decode.hpp"

namespace tarvik::io {
namespace {

std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// XXH64 with seed 0, as published with the reference implementation and
// repeated by its ports: each length class (none, under 4, under 32, one
// whole stripe, stripes and a tail) takes its own path.
TEST(ReadHash, PublishedVectors) {
  struct Row {
    std::string_view text;
    std::uint64_t hash;
  };
  const Row rows[] = {
      {"", 0xef46db3751d8e999ULL},
      {"a", 0xd24ec4f1a98c6e5bULL},
      {"abc", 0x44bc2cf5ad770999ULL},
      {"12345678901234567890123456789012", 0x40fd1aa52d98274cULL},
      {"The quick brown fox jumps over the lazy dog", 0x0b242d361fda71bcULL},
      {"Nobody inspects the spammish repetition", 0xfbcea83c8a378bf1ULL},
  };
  for (const Row& row : rows) EXPECT_EQ(read_hash::of(text_bytes(row.text)), row.hash) << '"' << row.text << '"';
}

// Reads come in pieces of any size: every split of 200 bytes into two or
// three pieces hashes as the whole, and one byte changed anywhere changes it.
TEST(ReadHash, PiecesDoNotMatterButEveryByteDoes) {
  std::vector<std::uint8_t> bytes(200);
  std::mt19937 random(7);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  const std::uint64_t whole = read_hash::of(bytes);
  for (std::size_t a = 0; a <= bytes.size(); ++a) {
    for (std::size_t b = a; b <= bytes.size(); b += 13) {
      read_hash::Running running;
      running.add(std::span(bytes).subspan(0, a));
      running.add(std::span(bytes).subspan(a, b - a));
      running.add(std::span(bytes).subspan(b));
      ASSERT_EQ(running.value(), whole) << a << ", " << b;
    }
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::vector<std::uint8_t> other = bytes;
    other[at] ^= 0x01;
    EXPECT_NE(read_hash::of(other), whole) << "byte " << at;
  }
}

// The decoders' whole reads carry the hash; two reads of the same file agree,
// a file with one sample changed in place does not, and a region read has
// none.
TEST(ReadHash, WholeReadsCarryIt) {
  test::TempDir dir;
  const std::vector<std::int32_t> codes = fixtures::random_codes(2 * 4410, 16, 3);
  std::vector<std::int32_t> other_codes = codes;
  other_codes[5000] ^= 1;
  struct Row {
    const char* name;
    std::string bytes, other;
  };
  const auto aiff = [](const std::vector<std::int32_t>& c) {
    std::string data;
    for (const std::int32_t v : c) data += fixtures::be16(static_cast<std::uint32_t>(v) & 0xffff);
    return fixtures::aiff_bytes(2, static_cast<std::uint32_t>(c.size() / 2), 16, 44100.0, "", data);
  };
  const Row rows[] = {
      {"a.wav", fixtures::wav_bytes(2, 44100, 2, 16, false, codes), fixtures::wav_bytes(2, 44100, 2, 16, false, other_codes)},
      {"a.aiff", aiff(codes), aiff(other_codes)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto path = dir.path / row.name;
    fixtures::write_bytes(path, row.bytes);
    const auto first = decode::read_audio_with_format(path);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->read_hash.has_value());
    const auto again = decode::read_audio_with_format(path);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->read_hash, first->read_hash);
    ASSERT_EQ(row.other.size(), row.bytes.size());
    fixtures::write_bytes(path, row.other);
    const auto other = decode::read_audio_with_format(path);
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(other->read_hash.has_value());
    EXPECT_NE(*other->read_hash, *first->read_hash);
    const auto region = decode::read_audio_region(path, 10, 100);
    ASSERT_TRUE(region) << region.error();
    EXPECT_FALSE(region->read_hash.has_value());
  }
}

}  // namespace
}  // namespace tarvik::io
