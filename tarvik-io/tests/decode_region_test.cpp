// Region reads equal the matching slice of the whole read, bit for bit, on
// every reader: random starts, frame 0, the last frame, an end past the file.
#include <gtest/gtest.h>

#include <random>

#include "fixtures.hpp"
#include "referee.hpp"
#include "tarvik/io/decode.hpp"

namespace tarvik::io::decode {
namespace {

using namespace fixtures;

// A half-open range of frames: `start` is included, `end` is not.
struct Region {
  std::uint64_t start;
  std::uint64_t end;
};

// Ten fixed ranges around the edges, then twenty random ones that repeat for the same seed.
// `total` must be above 4096 for the fixed starts to lie in the file, and never zero, since the
// random start is taken modulo it. Ends may run past `total`.
std::vector<Region> regions(std::uint64_t total, std::uint64_t seed) {
  std::vector<Region> out = {{0, 1},           {0, 4096},      {0, total},         {total - 1, total},
                             {total - 1, total + 5000},        {4095, 4097},       {4096, 8192},
                             {total / 2, total + 1},           {1, total - 1},     {0, total + 100000}};
  std::mt19937_64 gen(seed);
  for (int i = 0; i < 20; ++i) {
    const std::uint64_t a = gen() % total;
    const std::uint64_t len = 1 + gen() % 20000;
    out.push_back({a, a + len});
  }
  return out;
}

// Regions that end within `total` frames (for streams that declare no length).
void expect_regions_match_below(const fs::path& file, std::uint64_t total) {
  auto whole = read_audio_with_format(file);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  for (auto r : regions(total, 7)) {
    // With no declared length the reader has nothing to clamp to and refuses a range past the end,
    // so the clamp happens here.
    r.end = std::min(r.end, total);
    if (r.start >= r.end) continue;
    SCOPED_TRACE(testing::Message() << "[" << r.start << ", " << r.end << ")");
    auto part = read_audio_region(file, r.start, r.end);
    ASSERT_TRUE(part.has_value()) << part.error();
    std::vector<std::vector<double>> slice;
    for (const auto& ch : whole->buffer.channels) {
      slice.emplace_back(ch.begin() + static_cast<std::ptrdiff_t>(r.start), ch.begin() + static_cast<std::ptrdiff_t>(r.end));
    }
    EXPECT_EQ(bit_difference(part->buffer.channels, slice), "");
  }
}

void expect_regions_match(const fs::path& file) {
  auto whole = read_audio_with_format(file);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  const std::uint64_t total = whole->buffer.len();
  // Keeps the fixed starts inside the file and rules out a modulo by zero in regions().
  ASSERT_GT(total, 10000u);
  for (const auto& r : regions(total, total)) {
    SCOPED_TRACE(testing::Message() << file.filename() << " [" << r.start << ", " << r.end << ")");
    auto part = read_audio_region(file, r.start, r.end);
    ASSERT_TRUE(part.has_value()) << part.error();
    EXPECT_EQ(part->source_bits, whole->source_bits);
    EXPECT_EQ(part->buffer.sample_rate, whole->buffer.sample_rate);
    // The reader must cut an end past the file back to the last frame. With 176400 frames,
    // [176399, 181400) has to give one frame.
    const std::uint64_t end = std::min(total, r.end);
    std::vector<std::vector<double>> slice;
    for (const auto& ch : whole->buffer.channels) {
      slice.emplace_back(ch.begin() + static_cast<std::ptrdiff_t>(r.start), ch.begin() + static_cast<std::ptrdiff_t>(end));
    }
    EXPECT_EQ(bit_difference(part->buffer.channels, slice), "");
  }
}

// The folder and the four-second float source are made once for the suite and shared, so each test
// needs its own file names. path() is valid only between suite set-up and tear-down.
class DecodeRegion : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    src_ = float_source(dir_->path, 4.0);
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path path(const char* name) { return dir_->path / name; }
  static inline test::TempDir* dir_ = nullptr;
  static inline fs::path src_;
};

TEST_F(DecodeRegion, FlacWithSeekTable) {
  tool("sox -D " + q(src_) + " -b 24 " + q(path("for-flac.wav")));
  tool("flac -s -f -o " + q(path("seek.flac")) + " " + q(path("for-flac.wav")));
  // metaflac prints nothing for an absent block type, so output here proves the file has a seek
  // table; without one this test would not cover seeking by table.
  ASSERT_NE(test::run_tool("metaflac --list --block-type=SEEKTABLE " + q(path("seek.flac"))), "");
  expect_regions_match(path("seek.flac"));
}

TEST_F(DecodeRegion, FlacWithoutSeekTable) {
  tool("sox -D " + q(src_) + " -b 16 " + q(path("for-flac16.wav")));
  tool("flac -s -f --no-seektable -o " + q(path("noseek.flac")) + " " + q(path("for-flac16.wav")));
  EXPECT_EQ(test::run_tool("metaflac --list --block-type=SEEKTABLE " + q(path("noseek.flac"))), "");
  expect_regions_match(path("noseek.flac"));
}

TEST_F(DecodeRegion, FlacWithSmallBlocks) {
  // Small, odd block sizes put frame boundaries where 4096-frame files have none.
  tool("sox -D " + q(src_) + " -b 16 " + q(path("for-flac-small.wav")));
  // Frame 4096, where a fixed range starts, is 640 frames into the fourth block (3 × 1152 = 3456),
  // so the frames before it in that block must be dropped.
  tool("flac -s -f --blocksize=1152 -o " + q(path("small.flac")) + " " + q(path("for-flac-small.wav")));
  expect_regions_match(path("small.flac"));
}

// A stream written without knowing its length (total samples 0): no frame
// count to clamp to, so the whole file reads, and a region past the end is
// not all there.
TEST_F(DecodeRegion, FlacOfUnknownLength) {
  tool("sox -D " + q(src_) + " -b 16 " + q(path("unknown.flac")));
  std::string bytes = read_bytes(path("unknown.flac"));
  // Read before the header is changed, because the edited bytes go back to the same path.
  auto known = read_audio_with_format(path("unknown.flac"));
  ASSERT_TRUE(known.has_value()) << known.error();
  // The 36-bit sample count begins in the low half of byte 21; the high half belongs to the
  // bits-per-sample field and must survive.
  bytes[21] = static_cast<char>(static_cast<unsigned char>(bytes[21]) & 0xF0);
  for (int i = 22; i < 26; ++i) bytes[i] = '\0';
  write_bytes(path("unknown.flac"), bytes);
  auto whole = read_audio_with_format(path("unknown.flac"));
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(bit_difference(whole->buffer.channels, known->buffer.channels), "");
  expect_regions_match_below(path("unknown.flac"), whole->buffer.len());
  const std::uint64_t total = whole->buffer.len();
  // Ten of the twenty frames exist, yet the call must return an error and no partial result,
  // unlike files with a declared length, where the end is cut back.
  EXPECT_EQ(read_audio_region(path("unknown.flac"), total - 10, total + 10).error(),
            "cannot read 20 frames [" + std::to_string(total - 10) + ", " + std::to_string(total + 10) + ") of " +
                path("unknown.flac").string() + ": the audio is not all there (truncated?)");
}

// ID3v2 tags in front of a FLAC stream are skipped.
TEST_F(DecodeRegion, FlacBehindAnId3Tag) {
  tool("sox -D " + q(src_) + " -b 16 " + q(path("plain.flac")));
  // The explicit length 10 is needed because the header contains zero bytes, where a plain C
  // string would end. The size field holds seven bits per byte, so 00 00 01 00 means 128, the
  // count of zero bytes that follow.
  const std::string tag = std::string("ID3\x04\x00\x00\x00\x00\x01\x00", 10) + std::string(128, '\0');
  write_bytes(path("tagged.flac"), tag + read_bytes(path("plain.flac")));
  auto plain = read_audio_with_format(path("plain.flac"));
  auto tagged = read_audio_with_format(path("tagged.flac"));
  ASSERT_TRUE(tagged.has_value()) << tagged.error();
  EXPECT_EQ(bit_difference(tagged->buffer.channels, plain->buffer.channels), "");
  expect_regions_match(path("tagged.flac"));
}

TEST_F(DecodeRegion, Aiff) {
  tool("sox -D " + q(src_) + " -b 24 " + q(path("region.aiff")));
  expect_regions_match(path("region.aiff"));
}

TEST_F(DecodeRegion, AiffCFloat) {
  tool("ffmpeg -v error -i " + q(src_) + " -c:a pcm_f32be " + q(path("region-fl32.aifc")));
  expect_regions_match(path("region-fl32.aifc"));
}

TEST_F(DecodeRegion, Wav) {
  tool("sox -D " + q(src_) + " -b 16 " + q(path("region.wav")));
  expect_regions_match(path("region.wav"));
}

// Frame 100 starts 800 bytes into the data (100 × 2 channels × 4 bytes); counting three bytes
// would land at 600.
TEST_F(DecodeRegion, WavTwentyFourInThirtyTwoStartsAtTheFrame) {
  // Positioning counts the container's four bytes per sample, not three.
  write_bytes(path("x24.wav"), wav_bytes(2, 44100, 4, 24, true, random_codes(2 * 20000, 24, 9)));
  expect_regions_match(path("x24.wav"));
}

TEST_F(DecodeRegion, WavFloat) { expect_regions_match(src_); }

TEST_F(DecodeRegion, WavStartAtTheEnd) {
  write_bytes(path("short.wav"), wav_bytes(1, 8000, 2, 16, false, random_codes(100, 16, 4)));
  // Frame 100 is one past the last, and a start there is an error, not an empty result.
  EXPECT_EQ(read_audio_region(path("short.wav"), 100, 200).error(),
            "cannot read " + path("short.wav").string() + " from frame 100: it holds 100 frames");
  // The last frame is still readable: the end falls from 200 to 100, leaving one.
  EXPECT_EQ(read_audio_region(path("short.wav"), 99, 200)->buffer.len(), 1u);
}

}  // namespace
}  // namespace tarvik::io::decode
