// Master writers: header bytes, refusals, and independent decoders giving
// back exactly the codes written.
#include "tarvik/io/write.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "../src/write/checks.hpp"
#include "program_run.hpp"
#include "referee.hpp"
#include "tarvik/core/path_text.hpp"

using namespace tarvik::io;
using namespace tarvik::io::write;
using tarvik::test::run_tool;
using tarvik::test::TempDir;
namespace fs = std::filesystem;

namespace {

using CodeSet = std::vector<std::vector<std::int32_t>>;

// A file that cannot be opened reads as an empty vector, not an error, so a test that indexes the
// bytes needs the write to have succeeded first.
std::vector<std::uint8_t> slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The top byte is widened before its shift: it would otherwise be promoted to int, where a byte of
// 0x80 or more moved up by 24 does not fit. Nothing checks the range, so at + 3 must lie inside
// the vector.
std::uint32_t le32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint32_t le16_at(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
// AIFF stores its sizes high byte first: the bytes 0, 0, 0, 52 read as 52.
std::uint32_t be32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// Full-range random codes, with both extremes present in every channel.
CodeSet random_code_set(std::size_t channels, std::size_t frames, bool hi, std::uint64_t seed) {
  // A fixed seed gives the same codes on each run, so a failing case can be repeated.
  std::mt19937_64 rng(seed);
  const std::int32_t low = hi ? -8388608 : -32768;
  const std::int32_t high = hi ? 8388607 : 32767;
  std::uniform_int_distribution<std::int32_t> pick(low, high);
  CodeSet codes(channels, std::vector<std::int32_t>(frames));
  for (auto& ch : codes) {
    for (auto& v : ch) v = pick(rng);
    // The extremes are planted after the random fill, so they do not depend on luck. At least one
    // frame is required; with exactly one, both writes land on index 0 and the high code stays.
    ch[0] = low;
    ch[frames / 2] = high;
  }
  return codes;
}

// Interleaved codes read back from raw little-endian signed samples.
CodeSet from_raw(const std::vector<std::uint8_t>& raw, std::size_t channels, int bytes) {
  // The division drops a trailing partial frame, so a short decode shows up as fewer frames in the
  // comparison.
  const std::size_t frames = raw.size() / (channels * bytes);
  CodeSet codes(channels, std::vector<std::int32_t>(frames));
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < channels; ++c) {
      // Samples are interleaved by frame: in 16-bit stereo, frame 2 of channel 1 starts at byte (2
      // × 2 + 1) × 2 = 10.
      const std::uint8_t* p = raw.data() + (i * channels + c) * bytes;
      std::uint32_t v = 0;
      for (int k = 0; k < bytes; ++k) v |= std::uint32_t{p[k]} << (8 * k);
      // Moving the word to the top of 32 bits and back down extends its sign. For three bytes the
      // shift is 8: FD FF FF gives 0x00FFFFFD, then 0xFFFFFD00, then -3.
      const int shift = 32 - 8 * bytes;
      codes[c][i] = static_cast<std::int32_t>(v << shift) >> shift;
    }
  }
  return codes;
}

}  // namespace

// Writes ten frames of a constant code per case and checks the header field by field at fixed
// offsets. The 16-bit mono and stereo cases expect the 44-byte head, the six-channel and 24-bit
// ones the 68-byte extensible head.
TEST(WavWriter, HeaderForms) {
  TempDir dir;
  struct Case {
    std::size_t channels;
    bool hi;
    std::size_t header;
    std::uint32_t format;
    std::uint32_t mask;  // extensible only
  };
  // The mask sets one low bit per channel: 0x1 for one, 0x3 for two, 0x3F for six. It stays 0
  // where the plain head has no such field.
  const Case cases[] = {
      {1, false, 44, 1, 0},       {2, false, 44, 1, 0},       {6, false, 68, 0xFFFE, 0x3F},
      {2, true, 68, 0xFFFE, 0x3}, {1, true, 68, 0xFFFE, 0x1},
  };
  for (const auto& c : cases) {
    const fs::path path = dir.path / "h.wav";
    const CodeSet codes(c.channels, std::vector<std::int32_t>(10, 7));
    ASSERT_TRUE(write_codes(path, Container::Wav, codes, c.hi, 44100.0));
    const auto b = slurp(path);
    const std::size_t bytes = c.hi ? 3 : 2;
    // Six 16-bit channels give 10 × 6 × 2 = 120 data bytes, so that file must be 188 bytes long.
    const std::size_t data = 10 * c.channels * bytes;
    SCOPED_TRACE(testing::Message() << c.channels << " channels, hi " << c.hi);
    ASSERT_EQ(b.size(), c.header + data);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size leaves out the eight bytes of its own id and size field.
    EXPECT_EQ(le32_at(b, 4), b.size() - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    // The fmt length accounts for the two head sizes: 12 + 8 + 16 + 8 = 44 and 12 + 8 + 40 + 8 =
    // 68.
    EXPECT_EQ(le32_at(b, 16), c.header == 44 ? 16u : 40u);
    EXPECT_EQ(le16_at(b, 20), c.format);
    EXPECT_EQ(le16_at(b, 22), c.channels);
    EXPECT_EQ(le32_at(b, 24), 44100u);
    // Bytes per second are rate times frame size: 44100 × 2 × 3 = 264600 for the 24-bit stereo
    // case.
    EXPECT_EQ(le32_at(b, 28), 44100u * c.channels * bytes);
    EXPECT_EQ(le16_at(b, 32), c.channels * bytes);
    EXPECT_EQ(le16_at(b, 34), bytes * 8);
    if (c.header == 68) {
      // The extension is 22 bytes long: two for the valid bits, four for the channel mask and
      // sixteen for the GUID compared below.
      EXPECT_EQ(le16_at(b, 36), 22u);
      EXPECT_EQ(le16_at(b, 38), bytes * 8);
      EXPECT_EQ(le32_at(b, 40), c.mask);
      // The format tag 0xFFFE only says that the head is extensible; the GUID's first two bytes
      // carry the real format, 1 for PCM.
      const std::vector<std::uint8_t> guid{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                           0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
      EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 44, b.begin() + 60), guid);
    }
    // The data id and its length are the last eight bytes of either head, so both are found by
    // counting back from the header size.
    EXPECT_EQ(std::string(b.begin() + c.header - 8, b.begin() + c.header - 4), "data");
    EXPECT_EQ(le32_at(b, c.header - 4), data);
  }
}

// Three 24-bit mono codes make nine data bytes, an odd count. RIFF chunks start on even offsets,
// so a pad byte is needed once another chunk follows; the untagged file ends right after the data.
TEST(WavWriter, OddDataIsPaddedOnlyWhenTagged) {
  TempDir dir;
  const CodeSet codes{{1, -1, 8388607}};
  const fs::path plain = dir.path / "plain.wav";
  ASSERT_TRUE(write_codes(plain, Container::Wav, codes, true, 48000.0));
  auto b = slurp(plain);
  ASSERT_EQ(b.size(), 68u + 9);
  EXPECT_EQ(le32_at(b, 64), 9u);

  tags::Tags t;
  t.title = "Fives";
  const fs::path tagged = dir.path / "tagged.wav";
  ASSERT_TRUE(write_codes_tagged(tagged, Container::Wav, codes, true, t, 48000.0));
  b = slurp(tagged);
  // The chunk length still names the nine real bytes, since a pad byte is never counted in its own
  // chunk.
  EXPECT_EQ(le32_at(b, 64), 9u);
  // The data runs from 68 to 76, which puts the pad byte at 77 and the LIST chunk at 78.
  EXPECT_EQ(b[77], 0x00);
  EXPECT_EQ(std::string(b.begin() + 78, b.begin() + 82), "LIST");
  // Unlike the data length, the RIFF size does take in the pad byte and the LIST chunk.
  EXPECT_EQ(le32_at(b, 4), b.size() - 8);
  EXPECT_EQ(b.size() % 2, 0u);
}

// The head takes 54 bytes: 12 for FORM, 26 for COMM and 16 for the start of SSND, whose length
// sits at offset 42. Three 16-bit codes add six bytes, giving a 60-byte file and a FORM size of
// 52.
TEST(AiffWriter, SizesAndPad) {
  TempDir dir;
  const fs::path path = dir.path / "a.aiff";
  ASSERT_TRUE(write_aiff_codes(path, CodeSet{{1, 2, 3}}, false, 44100.0));
  auto b = slurp(path);
  EXPECT_EQ(be32_at(b, 4), 52u);
  // The SSND length includes its eight bytes of offset and block size: 8 + 6 = 14.
  EXPECT_EQ(be32_at(b, 42), 14u);
  EXPECT_EQ(b.size(), 60u);
  ASSERT_TRUE(write_aiff_codes(path, CodeSet{{1, 2, -3}}, true, 44100.0));
  b = slurp(path);
  // Nine data bytes need a pad byte even without tags. FORM counts it, 46 + 9 + 1 = 56, while the
  // SSND length does not, 8 + 9 = 17.
  EXPECT_EQ(be32_at(b, 4), 56u);
  EXPECT_EQ(be32_at(b, 42), 17u);
  ASSERT_EQ(b.size(), 64u);
  // Codes are stored high byte first, so -3 becomes FF FF FD; the last 0 is the pad byte.
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 54, b.end()),
            (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 2, 0xFF, 0xFF, 0xFD, 0}));
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "FORM");
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "AIFFCOMM");
}

// The rate is an 80-bit extended float: an exponent biased by 16383, then a 64-bit mantissa whose
// leading 1 is stored. 44100 lies between 2^15 and 2^16, so the exponent is 15 + 16383 = 0x400E
// and the mantissa starts with 44100 itself, 0xAC44.
TEST(AiffWriter, RateAsExtended) {
  TempDir dir;
  struct Case {
    double rate;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {44100.0, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},  {48000.0, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
      {96000.0, {0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},  {1.0, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {192000.0, {0x40, 0x10, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const fs::path path = dir.path / "r.aiff";
    ASSERT_TRUE(write_aiff_codes(path, CodeSet{{0}}, false, c.rate));
    const auto b = slurp(path);
    // The rate starts at 28: 12 bytes of FORM head, 8 of COMM head, then channels (2), frames (4)
    // and bits (2).
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 28, b.begin() + 38), c.bytes) << c.rate;
  }
}

// Each case breaks one rule and expects the exact sentence for it, so a change of wording in the
// writers must be made here too.
TEST(Writers, Refusals) {
  TempDir dir;
  const fs::path p = dir.path / "x";
  const std::string shown = tarvik::core::display_path(p);
  struct Case {
    Container container;
    CodeSet codes;
    bool hi;
    double rate;
    std::string sentence;
  };
  const CodeSet one{{0, 0}};
  const std::vector<Case> cases = {
      {Container::Wav, one, false, 0.0, "cannot write " + shown + ": sample rate 0 Hz"},
      {Container::Aiff, one, false, -44100.0, "cannot write " + shown + ": sample rate -44100 Hz"},
      {Container::Flac, one, false, std::nan(""), "cannot write " + shown + ": sample rate NaN Hz"},
      {Container::Wav, {}, false, 44100.0, "cannot write " + shown + ": no channels, nothing to write"},
      {Container::Wav, {{}, {}}, false, 44100.0, "cannot write " + shown + ": no frames, nothing to write"},
      {Container::Aiff,
       {{1, 2}, {1}},
       false,
       44100.0,
       "cannot write " + shown + ": channel 1 has 1 frames, channel 0 has 2"},
      {Container::Wav,
       {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 32768}},
       false,
       44100.0,
       "cannot write " + shown + ": code 32768 at frame 5 of channel 1 is outside the 16-bit range [-32768, 32767]"},
      {Container::Flac,
       {{-8388609}},
       true,
       44100.0,
       "cannot write " + shown +
           ": code -8388609 at frame 0 of channel 0 is outside the 24-bit range [-8388608, 8388607]"},
      {Container::Wav, one, false, 44100.5,
       "cannot write " + shown + ": 44100.5 Hz is not a rate this container can name"},
      {Container::Aiff, one, false, 44100.5,
       "cannot write " + shown + ": 44100.5 Hz is not a rate this container can name"},
      {Container::Flac, one, false, 44100.5,
       "cannot write " + shown + ": 44100.5 Hz is not a rate this container can name"},
      {Container::Wav, one, false, 4294967296.0,
       "cannot write " + shown + ": 4294967296 Hz is not a rate this container can name"},
      {Container::Flac, one, false, 192000.0,
       "cannot write " + shown + ": 192000 Hz is above the 96000 Hz the FLAC encoder accepts"},
  };
  // All cases share one path, and the existence check after each proves that a refusal leaves no
  // file under that name.
  for (const auto& c : cases) {
    const auto r = write_codes(p, c.container, c.codes, c.hi, c.rate);
    ASSERT_FALSE(r) << c.sentence;
    EXPECT_EQ(r.error(), c.sentence);
    EXPECT_FALSE(fs::exists(p));
  }
  // The accepted writes come last because they create the file. They show that 192000 Hz is
  // refused for FLAC alone and that 96000 Hz itself is still within its limit.
  EXPECT_TRUE(write_codes(p, Container::Wav, one, false, 192000.0));
  EXPECT_TRUE(write_codes(p, Container::Aiff, one, false, 192000.0));
  EXPECT_TRUE(write_codes(p, Container::Flac, one, false, 96000.0));
}

TEST(Writers, ChannelCountsTheHeadersCannotName) {
  // A WAV header names the frame size (channels × bytes) in 16 bits and the
  // byte rate in 32; an AIFF header names at most 32767 channels.
  TempDir dir;
  const fs::path p = dir.path / "many";
  // 32768 channels of two bytes make a 65536-byte frame, one more than 16 bits can hold.
  auto r = write_codes(p, Container::Wav, CodeSet(32768, std::vector<std::int32_t>{0}), false, 44100.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write " + p.string() + ": too many channels for WAV");
  // With three bytes per code the limit comes sooner: 21846 × 3 = 65538, while 21845 × 3 = 65535
  // just fits and is accepted below.
  r = write_codes(p, Container::Wav, CodeSet(21846, std::vector<std::int32_t>{0}), true, 44100.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write " + p.string() + ": too many channels for WAV");
  // The rate 2^31 fits its own 32-bit field, but the byte rate would be 2^31 × 4 = 2^33, so the
  // rate is refused.
  r = write_codes(p, Container::Wav, CodeSet(2, std::vector<std::int32_t>{0}), false, 2147483648.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write " + p.string() + ": 2147483648 Hz is not a rate this container can name");
  r = write_codes(p, Container::Aiff, CodeSet(32768, std::vector<std::int32_t>{0}), false, 44100.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write " + p.string() + ": too many channels or frames for AIFF");
  EXPECT_FALSE(fs::exists(p));
  // The largest accepted counts stand right beside the refused ones, so an off-by-one in either
  // limit fails here.
  EXPECT_TRUE(write_codes(p, Container::Wav, CodeSet(21845, std::vector<std::int32_t>{0}), true, 44100.0));
  EXPECT_TRUE(write_codes(p, Container::Aiff, CodeSet(32767, std::vector<std::int32_t>{0}), false, 44100.0));
}

TEST(Writers, MissingFolderAndNoSiblingLeft) {
  TempDir dir;
  const fs::path p = dir.path / "none" / "x.wav";
  const auto r = write_codes(p, Container::Wav, CodeSet{{1}}, false, 44100.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write " + p.string() + ": No such file or directory (os error 2)");
  const fs::path ok = dir.path / "ok.flac";
  ASSERT_TRUE(write_codes(ok, Container::Flac, CodeSet{{1}}, false, 44100.0));
  // A single entry shows two things: the FLAC write left no temporary file beside its result, and
  // the failed write did not create the missing folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
}

TEST(Writers, TaggingReplacesTheFileThroughASibling) {
  // The tagged file is a new file renamed over the untagged one: the inode
  // an old reader holds keeps the complete untagged master.
  TempDir dir;
  const fs::path p = dir.path / "t.aiff";
  const CodeSet codes{{1, 2, 3}};
  ASSERT_TRUE(write_codes(p, Container::Aiff, codes, false, 44100.0));
  // Opened before tagging, this stream stays bound to the old inode. It also keeps that inode
  // alive, so its number cannot be given to the new file and the comparison below holds.
  std::ifstream held(p, std::ios::binary);
  struct stat before {};
  ::stat(p.c_str(), &before);
  tags::Tags t;
  t.artist = "Someone";
  ASSERT_TRUE(append_iff_chunks(p, tags::aiff_text_chunks(t), true));
  struct stat after {};
  ::stat(p.c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);
  const std::vector<std::uint8_t> old{std::istreambuf_iterator<char>(held), {}};
  // The old reader still sees the whole untagged master: 54 bytes of head and six of data.
  EXPECT_EQ(old.size(), 60u);
  const auto b = slurp(p);
  EXPECT_EQ(be32_at(b, 4), b.size() - 8);
  // The untagged file ends at an even offset, 60, so the first text chunk follows it directly.
  EXPECT_EQ(std::string(b.begin() + 60, b.begin() + 64), "AUTH");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
}

TEST(Writers, AppendRefusals) {
  TempDir dir;
  const fs::path p = dir.path / "short.wav";
  // Eleven bytes are one short of the 12-byte RIFF head. The temporary stream closes at the end of
  // the statement, so the bytes are in the file before it is read back.
  std::ofstream(p, std::ios::binary) << "RIFF1234WAV";
  const std::vector<std::uint8_t> chunk{'a', 'b', 'c', 'd', 0, 0, 0, 0};
  auto r = append_iff_chunks(p, chunk, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot tag " + p.string() + ": 11 bytes is not a container");
  r = append_iff_chunks(dir.path / "gone.wav", chunk, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "cannot re-read " + (dir.path / "gone.wav").string() + ": No such file or directory (os error 2)");
  // No chunk bytes: the file is not even read.
  EXPECT_TRUE(append_iff_chunks(dir.path / "gone.wav", {}, false));
}

// The tags hold a value but produce no chunk for these containers. Comparing whole files also
// catches an empty LIST chunk or a changed size field.
TEST(Writers, AlbumArtistOnlyLeavesWavAndAiffUntagged) {
  TempDir dir;
  tags::Tags t;
  t.album_artist = "Various";
  const CodeSet codes{{1, 2, 3}};
  for (auto [container, name] : {std::pair{Container::Wav, "a.wav"}, std::pair{Container::Aiff, "a.aiff"}}) {
    ASSERT_TRUE(write_codes_tagged(dir.path / name, container, codes, false, t, 44100.0));
    ASSERT_TRUE(write_codes(dir.path / "plain", container, codes, false, 44100.0));
    EXPECT_EQ(slurp(dir.path / name), slurp(dir.path / "plain")) << name;
  }
}

// 10000 frames split into 4096 + 4096 + 1808, and 1000 frames make a single short block. The
// header is read directly; the sizes of the blocks come from the flac tool's own analysis.
TEST(FlacWriter, BlockSizesAndStreamInfo) {
  TempDir dir;
  struct Case {
    std::size_t frames;
    std::vector<std::string> blocksizes;
  };
  const Case cases[] = {{10000, {"4096", "4096", "1808"}}, {1000, {"1000"}}};
  for (const auto& c : cases) {
    const fs::path path = dir.path / "b.flac";
    ASSERT_TRUE(write_codes(path, Container::Flac, random_code_set(2, c.frames, false, 3), false, 44100.0));
    const auto b = slurp(path);
    // The fLaC mark (4), a block head (4) and STREAMINFO (34) make 42 bytes; the audio must add
    // more.
    ASSERT_GT(b.size(), 42u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "fLaC");
    EXPECT_EQ(b[4], 0x80);  // STREAMINFO, last block
    // These are the smallest and largest block size. Both stay 4096 even for the 1000-frame file,
    // as a short last block does not count towards the minimum.
    EXPECT_EQ((b[8] << 8) | b[9], 4096);
    EXPECT_EQ((b[10] << 8) | b[11], 4096);
    const std::string analysis =
        run_tool("cd " + tarvik::test::quoted(dir.path.string()) + " && flac -a -s -f b.flac -o b.ana && grep -o 'blocksize=[0-9]*' b.ana");
    std::vector<std::string> sizes;
    // Each step moves past the ten characters of "blocksize=". If the last line has no newline,
    // the length passed to substr is huge and is cut at the end of the text.
    for (std::size_t at = 0; (at = analysis.find("blocksize=", at)) != std::string::npos; at += 10) {
      sizes.push_back(analysis.substr(at + 10, analysis.find('\n', at) - at - 10));
    }
    EXPECT_EQ(sizes, c.blocksizes) << c.frames;
  }
}

// STREAMINFO must lose its last-block flag once a picture follows. With no text tag set, no
// VORBIS_COMMENT block may appear.
TEST(FlacWriter, CoverOnlyGivesStreamInfoThenPicture) {
  TempDir dir;
  tags::Tags t;
  t.cover = tags::Cover{"image/png", std::vector<std::uint8_t>(100, 0x42)};
  const fs::path path = dir.path / "c.flac";
  ASSERT_TRUE(write_codes_tagged(path, Container::Flac, random_code_set(1, 5000, true, 4), true, t, 48000.0));
  const std::string list = run_tool("metaflac --list " + tarvik::test::quoted(path.string()));
  EXPECT_NE(list.find("METADATA block #0\n  type: 0 (STREAMINFO)\n  is last: false"), std::string::npos) << list;
  EXPECT_NE(list.find("METADATA block #1\n  type: 6 (PICTURE)\n  is last: true"), std::string::npos) << list;
  EXPECT_EQ(list.find("VORBIS_COMMENT"), std::string::npos);
  run_tool("flac --test -s " + tarvik::test::quoted(path.string()));
}

TEST(FlacWriter, MetadataBlockAtTwoToThe24IsRefused) {
  // A cover between 16 and 20 MiB passes the cover limit but not a FLAC
  // block's 24-bit length.
  TempDir dir;
  const fs::path path = dir.path / "big.flac";
  tags::Tags t;
  // The picture block adds 42 bytes to the image: 32 of fixed fields and the ten characters of
  // "image/jpeg". The block is therefore exactly 2^24 bytes, one above the largest 24-bit length.
  t.cover = tags::Cover{"image/jpeg", std::vector<std::uint8_t>((std::size_t{1} << 24) - 42, 0)};
  const auto r = write_codes_tagged(path, Container::Flac, CodeSet{{0, 1}}, false, t, 44100.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write " + path.string() +
                           ": metadata block 6: 16777216 bytes is more than a block's 24-bit length can name");
  EXPECT_FALSE(fs::exists(path));
  t.cover->data.pop_back();  // one byte less fits
  EXPECT_TRUE(write_codes_tagged(path, Container::Flac, CodeSet{{0, 1}}, false, t, 44100.0));
  run_tool("flac --test -s " + tarvik::test::quoted(path.string()));
}

// Encodes random codes with tags and a cover, decodes them to raw samples with flac or sox, and
// compares these with the input. The writers are thus checked against other programs and not
// against their own reader.
TEST(Writers, IndependentDecodersGiveBackTheCodes) {
  TempDir dir;
  tags::Tags t;
  t.title = "Title";
  t.artist = "Artist";
  t.track = tags::TrackPosition{2, 5};
  t.cover = tags::Cover{"image/jpeg", {0xFF, 0xD8, 0xFF, 0xD9}};
  struct Case {
    std::size_t channels;
    bool hi;
    double rate;
  };
  const Case cases[] = {{1, false, 44100}, {2, false, 44100}, {2, true, 48000}, {6, false, 44100}, {3, true, 96000}};
  for (const auto& c : cases) {
    for (Container container : {Container::Wav, Container::Aiff, Container::Flac}) {
      const char* ext = container == Container::Wav ? "wav" : container == Container::Aiff ? "aiff" : "flac";
      SCOPED_TRACE(testing::Message() << ext << " " << c.channels << " ch hi " << c.hi);
      // 9001 frames are two full FLAC blocks and a short one of 809, so the last-block path is
      // covered too.
      const CodeSet codes = random_code_set(c.channels, 9001, c.hi, 17 + c.channels);
      const fs::path path = dir.path / (std::string("m.") + ext);
      const fs::path raw = dir.path / "m.raw";
      ASSERT_TRUE(write_codes_tagged(path, container, codes, c.hi, t, c.rate));
      const int bytes = c.hi ? 3 : 2;
      if (container == Container::Flac) {
        run_tool("flac --test -s " + tarvik::test::quoted(path.string()));
        // The raw file is reused by each case, so -f is needed to overwrite it. Byte order and
        // sign are named to match what from_raw expects.
        run_tool("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " + tarvik::test::quoted(raw.string()) + " " + tarvik::test::quoted(path.string()));
        // FLAC stores the MD5 of the unencoded samples, little-endian and signed, which is the
        // layout of the raw file. The two sums must agree.
        const std::string md5 = run_tool("metaflac --show-md5sum " + tarvik::test::quoted(path.string()));
        const std::string sum = run_tool("md5sum " + tarvik::test::quoted(raw.string()));
        // Only the 32 hex digits are compared, as md5sum prints the file name after them.
        EXPECT_EQ(md5.substr(0, 32), sum.substr(0, 32));
      } else {
        run_tool("sox " + tarvik::test::quoted(path.string()) + " -t raw -e signed -b " + std::to_string(bytes * 8) + " -L " + tarvik::test::quoted(raw.string()));
      }
      EXPECT_EQ(from_raw(slurp(raw), c.channels, bytes), codes);
      const std::string info = run_tool("sox --i " + tarvik::test::quoted(path.string()));
      // The spacing inside the text follows sox's own column layout and must match it exactly.
      EXPECT_NE(info.find("Channels       : " + std::to_string(c.channels)), std::string::npos) << info;
    }
  }
}

TEST(FlacWriter, EncoderRefusalIsAConfigurationSentence) {
  // FLAC carries at most 8 channels; the encoder's own reason follows.
  TempDir dir;
  const fs::path path = dir.path / "nine.flac";
  const auto r = write_codes(path, Container::Flac, CodeSet(9, std::vector<std::int32_t>(10, 0)), false, 44100.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write " + path.string() +
                           ": flac configuration: FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_NUMBER_OF_CHANNELS");
  // The encoder's refusal must leave no partial file either.
  EXPECT_FALSE(fs::exists(path));
}

TEST(Writers, SizesThe32BitFieldsCannotNameAreRefused) {
  // Masters of 4 GiB cannot be made in a test, so the size rule the WAV and
  // AIFF writers apply before building a file is checked at its boundary:
  // the largest file each header can name, and one frame more.
  const fs::path p = "big";
  struct Case {
    bool wav;
    std::uint64_t frames, channels;
    bool hi;
    std::uint64_t size;  // RIFF or FORM size; 0: refused
    std::string sentence;
  };
  // 16-bit stereo WAV: 36 + 4 × frames ≤ 2^32 − 1 up to 1073741814 frames.
  // 24-bit stereo WAV: 60 + 6 × frames, up to 715827872 frames.
  // 16-bit mono AIFF: 38 + 8 + 2 × frames (even, no pad byte), up to 2147483624 frames.
  const std::vector<Case> cases = {
      {true, 1073741814, 2, false, 4294967292, ""},
      {true, 1073741815, 2, false, 0,
       "cannot write big: 4294967296 bytes is more than a WAV's 32-bit chunk sizes can name"},
      {true, 715827872, 2, true, 4294967292, ""},
      {true, 715827873, 2, true, 0,
       "cannot write big: 4294967298 bytes is more than a WAV's 32-bit chunk sizes can name"},
      {false, 2147483624, 1, false, 4294967294, ""},
      {false, 2147483625, 1, false, 0,
       "cannot write big: 4294967296 bytes is more than an AIFF's 32-bit chunk sizes can name"},
  };
  for (const auto& c : cases) {
    // The size helpers are called directly with frame counts, so no codes are held in memory. For
    // 16-bit stereo, 36 + 4 × 1073741814 = 4294967292 still fits, and one more frame reaches 2^32.
    const auto size = c.wav ? write::detail::wav_riff_size(p, c.frames, c.channels, c.hi)
                            : write::detail::aiff_form_size(p, c.frames, c.channels, c.hi);
    if (c.size != 0) {
      ASSERT_TRUE(size) << size.error();
      EXPECT_EQ(*size, c.size) << c.frames;
    } else {
      ASSERT_FALSE(size) << c.frames;
      EXPECT_EQ(size.error(), c.sentence);
    }
  }
  // Small files agree with what the writers put in their headers.
  EXPECT_EQ(*write::detail::wav_riff_size(p, 10, 2, false), 36u + 40);
  // The two formats differ on odd data: an untagged WAV has no pad byte to count, 60 + 9, while
  // the AIFF size includes one, 46 + 9 + 1 = 56.
  EXPECT_EQ(*write::detail::wav_riff_size(p, 3, 1, true), 60u + 9);
  EXPECT_EQ(*write::detail::aiff_form_size(p, 3, 1, false), 52u);
  EXPECT_EQ(*write::detail::aiff_form_size(p, 3, 1, true), 56u);
}

// A tagged WAV or AIFF takes its final name once, already tagged: a kill or
// a full disk between the audio and the tags once left an untagged master
// under the name. The folder's own events tell how often the name was given.
TEST(Writers, TaggedIffMasterTakesItsNameOnceAndWhole) {
  for (const Container container : {Container::Wav, Container::Aiff}) {
    TempDir dir;
    const fs::path p = dir.path / (container == Container::Wav ? "t.wav" : "t.aiff");
    // Non-blocking, so that the read loop ends when the queue is empty instead of waiting for more
    // events.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch has to be in place before the write, since inotify reports only what happens
    // afterwards.
    ASSERT_GE(::inotify_add_watch(watch, dir.path.c_str(), IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE), 0);
    tags::Tags t;
    t.title = "Title";
    t.artist = "Someone";
    ASSERT_TRUE(write_codes_tagged(p, container, CodeSet{{1, 2, 3}, {4, 5, 6}}, true, t, 48000.0));
    int named = 0;
    int other = 0;
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* at = buffer; at < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        // An event without a name has a length of 0 and no name bytes to read.
        const std::string name = e->len > 0 ? e->name : "";
        if (name == p.filename().string()) {
          // Only a rename may give the final name; nothing is written under it.
          if (e->mask & IN_MOVED_TO)
            ++named;
          else
            ++other;
        }
        // Records vary in length: the fixed head is followed by len bytes of padded name, and the
        // next record starts after both.
        at += sizeof(inotify_event) + e->len;
      }
    }
    ::close(watch);
    EXPECT_EQ(named, 1) << p.filename();
    EXPECT_EQ(other, 0) << p.filename();
    const auto b = slurp(p);
    const bool wav = container == Container::Wav;
    EXPECT_EQ(wav ? le32_at(b, 4) : be32_at(b, 4), b.size() - 8);
    const std::string text(b.begin(), b.end());
    EXPECT_NE(text.find(wav ? "LIST" : "NAME"), std::string::npos);
    EXPECT_NE(text.find("Someone"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1) << "no sibling stays";
  }
}

// Codes made as they are written give the same file as the same codes held
// whole, in every container, tagged or not: the lengths cross the writers'
// pieces (65536 frames) and FLAC's 4096-frame blocks, and three channels
// take the extensible WAV head.
TEST(Writers, CodesMadeAsTheyAreWrittenGiveTheSameFile) {
  TempDir dir;
  tags::Tags t;
  t.title = "Title";
  t.artist = "Someone";
  struct Case {
    std::size_t channels, frames;
    bool hi;
    // 70001 frames need a second piece of 4465, 65536 fill one piece exactly, 4097 spill one frame
    // into a second FLAC block, and 1 is the smallest length.
    bool tagged;
  } const cases[] = {{2, 70001, true, true}, {2, 65536, false, false}, {3, 4097, false, true}, {1, 1, true, false}};
  for (const Case& c : cases) {
    const CodeSet codes = random_code_set(c.channels, c.frames, c.hi, c.frames);
    for (const Container container : {Container::Wav, Container::Aiff, Container::Flac}) {
      const std::optional<tags::Tags> with = c.tagged ? std::optional(t) : std::nullopt;
      const fs::path whole = dir.path / "whole", made = dir.path / "made";
      ASSERT_TRUE(write_codes_tagged(whole, container, codes, c.hi, with, 48000.0));
      std::size_t at = 0;
      std::size_t asks = 0;
      // The position is kept between calls, so the codes come out right only if the writer asks
      // for each piece once and in order.
      const CodeStream stream{c.channels, c.frames, [&](std::size_t n, CodeSet& out) {
                                ++asks;
                                out.resize(c.channels);
                                for (std::size_t ch = 0; ch < c.channels; ++ch)
                                  out[ch].assign(codes[ch].begin() + at, codes[ch].begin() + at + n);
                                at += n;
                              }};
      ASSERT_TRUE(write_stream_tagged(made, container, stream, c.hi, with, 48000.0));
      const std::string what = std::to_string(c.frames) + " frames, container " +
                               std::to_string(static_cast<int>(container));
      EXPECT_EQ(at, c.frames) << what;
      // Rounded up to whole pieces: (70001 + 65535) / 65536 = 2, while 65536 frames give 1.
      EXPECT_EQ(asks, (c.frames + 65535) / 65536) << what << ": asked a piece at a time";
      // Compared as a plain truth value, so a mismatch does not print both files byte by byte.
      EXPECT_TRUE(slurp(made) == slurp(whole)) << what;
    }
  }
}

// A code outside the word is a fault of the stream's maker: thrown, and
// nothing is left in the folder, neither the file nor its sibling.
TEST(Writers, AStreamOutsideItsWordLeavesNothing) {
  for (const Container container : {Container::Wav, Container::Aiff, Container::Flac}) {
    TempDir dir;
    const CodeStream stream{2, 100, [](std::size_t n, CodeSet& out) {
                              out.assign(2, std::vector<std::int32_t>(n, 0));
                              // 40000 is above the 16-bit limit of 32767. It sits in the last
                              // frame of the last channel, so valid codes come before it.
                              out[1][n - 1] = 40000;
                            }};
    // The same fault in codes handed over whole comes back as an error value, as the Refusals test
    // shows; here it must be an exception.
    EXPECT_THROW((void)write_stream_tagged(dir.path / "m", container, stream, false, std::nullopt, 44100.0),
                 std::logic_error);
    EXPECT_TRUE(fs::is_empty(dir.path)) << static_cast<int>(container);
  }
}
