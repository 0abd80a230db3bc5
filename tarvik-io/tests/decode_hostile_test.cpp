// Hostile input: declared sizes far beyond the bytes there, and seeded random
// corruptions of valid files. Each gives a sentence or a result, never a
// crash, a hang or an allocation sized by a lie. (CI runs these again under
// AddressSanitizer and UBSan, -DTARVIK_SANITIZE=address,undefined, with
// TARVIK_FUZZ_ROUNDS=3000: see scripts/test.sh.)
// operator new and delete are replaced below by a malloc/free pair, which GCC
// cannot see matching where it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "fixtures.hpp"
#include "referee.hpp"
#include "tarvik/io/decode.hpp"
#include "tarvik/io/mp3_decode.hpp"

// The largest single allocation made through operator new while tracking is
// on: the measure of what a decoder reserved.
namespace {
std::atomic<bool> tracking{false};
std::atomic<std::size_t> largest{0};
}  // namespace

void* operator new(std::size_t n) {
  if (tracking.load(std::memory_order_relaxed)) {
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (n > seen && !largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tarvik::io::decode {
namespace {

using namespace fixtures;

struct Track {
  Track() {
    largest.store(0);
    tracking.store(true);
  }
  ~Track() { tracking.store(false); }
  std::size_t most() const { return largest.load(); }
};

constexpr std::size_t one_mib = std::size_t{1} << 20;

TEST(DecodeHostile, AWavDeclaringFourGibibytesReservesNothingLikeIt) {
  test::TempDir dir;
  const fs::path p = dir.path / "liar.wav";
  std::string bytes = wav_bytes(2, 44100, 2, 16, false, random_codes(2 * 14, 16, 1));
  ASSERT_EQ(bytes.size(), 100u);
  bytes.replace(40, 4, le32(0xFFFFFFFCu));  // the data chunk's length
  write_bytes(p, bytes);
  Track t;
  EXPECT_EQ(read_audio_with_format(p).error(), "cannot decode " + p.string() + ": Failed to read enough bytes.");
  EXPECT_EQ(read_audio_region(p, 0, std::uint64_t{1} << 40).error(),
            "cannot decode " + p.string() + ": Failed to read enough bytes.");
  auto head = read_audio_region(p, 2, 10);
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(head->buffer.len(), 8u);
  EXPECT_LT(t.most(), one_mib);
}

TEST(DecodeHostile, AnAiffDeclaringFourBillionFramesReservesNothingLikeIt) {
  test::TempDir dir;
  const fs::path p = dir.path / "liar.aiff";
  std::string data(64, '\x10');
  std::string bytes = aiff_bytes(2, 0xFFFFFFFFu, 16, 44100.0, "", data);
  const std::size_t ssnd = bytes.find("SSND");
  bytes.replace(ssnd + 4, 4, be32(0xFFFFFFF0u));
  write_bytes(p, bytes);
  Track t;
  EXPECT_EQ(read_audio_with_format(p).error(),
            "cannot read " + p.string() + " whole: 16 of the 4294967295 frames it declares are present (truncated?)");
  EXPECT_EQ(read_audio_region(p, 4, 4000000000).error(),
            "cannot read 3999999996 frames [4, 4000000000) of " + p.string() +
                ": the audio is not all there (truncated?)");
  EXPECT_LT(t.most(), one_mib);
}

TEST(DecodeHostile, AFlacDeclaringAHugeLengthReservesByItsBytes) {
  test::TempDir dir;
  const fs::path src = float_source(dir.path, 0.3);
  const fs::path p = dir.path / "liar.flac";
  tool("sox -D " + q(src) + " -b 16 " + q(p));
  std::string bytes = read_bytes(p);
  // STREAMINFO's total samples: the low 36 bits of bytes 21..25 of the file.
  bytes[21] = static_cast<char>(static_cast<unsigned char>(bytes[21]) | 0x0F);
  for (int i = 22; i < 26; ++i) bytes[i] = '\xFF';
  write_bytes(p, bytes);
  Track t;
  const std::string whole = read_audio_with_format(p).error();
  EXPECT_TRUE(whole.ends_with(" of the 68719476735 frames it declares are present (truncated?)")) << whole;
  const std::string region = read_audio_region(p, 0, std::uint64_t{1} << 35).error();
  EXPECT_TRUE(region.ends_with(": the audio is not all there (truncated?)")) << region;
  // The file's own 13230 frames, doubled as the channel grows, and libFLAC's
  // own buffers; nothing near the 512 GiB the header asks for.
  EXPECT_LT(t.most(), 8 * one_mib);
}

// A few hundred seeded corruptions of small valid files in every form.
TEST(DecodeHostile, RandomCorruptionsGiveASentenceOrAResult) {
  test::TempDir dir;
  const fs::path src = float_source(dir.path, 0.15);
  const auto d = dir.path;
  const std::vector<std::pair<std::string, std::string>> makers = {
      {"s16.wav", "sox -D " + q(src) + " -b 16 " + q(d / "s16.wav")},
      {"s24.wav", "ffmpeg -v error -i " + q(src) + " -c:a pcm_s24le " + q(d / "s24.wav")},
      {"f32.wav", "cp " + q(src) + " " + q(d / "f32.wav")},
      {"s16.aiff", "sox -D " + q(src) + " -b 16 " + q(d / "s16.aiff")},
      {"sowt.aifc", "ffmpeg -v error -i " + q(src) + " -c:a pcm_s16le -f aiff " + q(d / "sowt.aifc")},
      {"fl64.aiff", "ffmpeg -v error -i " + q(src) + " -c:a pcm_f64be " + q(d / "fl64.aiff")},
      {"s16.flac", "sox -D " + q(src) + " -b 16 " + q(d / "s16.flac")},
      {"s24.flac", "sox -D " + q(src) + " -b 24 " + q(d / "s24.flac")},
      {"mp3.flac", "lame --quiet -b 128 " + q(d / "s16.wav") + " " + q(d / "mp3.flac")},
  };
  std::vector<std::pair<std::string, std::string>> seeds;
  for (const auto& [name, command] : makers) {
    tool(command);
    seeds.emplace_back(name, read_bytes(d / name));
  }
  std::mt19937_64 gen(20261212);
  const std::array<std::uint32_t, 6> extremes = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF0};
  int results = 0;
  int sentences = 0;
  Track t;
  // TARVIK_FUZZ_ROUNDS raises the count for a longer run under the sanitizers.
  const char* env = std::getenv("TARVIK_FUZZ_ROUNDS");
  const int rounds = env != nullptr ? std::atoi(env) : 360;
  for (int round = 0; round < rounds; ++round) {
    const auto& [name, original] = seeds[round % seeds.size()];
    std::string bytes = original;
    const int kind = static_cast<int>(gen() % 4);
    if (kind == 0) {  // a few flipped bytes anywhere
      for (int k = 0, n = 1 + static_cast<int>(gen() % 8); k < n; ++k) bytes[gen() % bytes.size()] ^= static_cast<char>(1 + gen() % 255);
    } else if (kind == 1) {  // an extreme 32-bit value over a header field
      const std::size_t at = gen() % std::min<std::size_t>(bytes.size() - 4, 96);
      bytes.replace(at, 4, le32(extremes[gen() % extremes.size()]));
    } else if (kind == 2) {  // cut short anywhere
      bytes.resize(gen() % bytes.size());
    } else {  // a burst of random bytes in the header region
      const std::size_t at = gen() % std::min<std::size_t>(bytes.size(), 128);
      for (std::size_t i = at; i < std::min(bytes.size(), at + 1 + gen() % 16); ++i) bytes[i] = static_cast<char>(gen());
    }
    const fs::path p = d / ("fuzz-" + name);
    write_bytes(p, bytes);
    SCOPED_TRACE(testing::Message() << "round " << round << " " << name << " kind " << kind);
    const std::uint64_t start = gen() % 8000;
    for (const auto& r : {read_audio_with_format(p), read_audio_region(p, start, start + 1 + gen() % 9000)}) {
      if (r) {
        ++results;
        for (const auto& ch : r->buffer.channels) ASSERT_EQ(ch.size(), r->buffer.len());
      } else {
        ++sentences;
        EXPECT_NE(r.error().find(p.string()), std::string::npos) << r.error();
      }
    }
    if (name == "mp3.flac") {
      auto m = mp3::decode_mp3(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      if (!m) {
        EXPECT_TRUE(m.error().starts_with("cannot ")) << m.error();
      }
    }
  }
  EXPECT_GT(results, 0);
  EXPECT_GT(sentences, 0);
  EXPECT_LT(t.most(), 64 * one_mib);
}

}  // namespace
}  // namespace tarvik::io::decode
