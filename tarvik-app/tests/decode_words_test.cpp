// The decoder's real sentences reach the track row as the right short words:
// the contract between source decoding and read_failure_words.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "bytes.hpp"
#include "referee.hpp"
#include "tarvik/app/engine/read_failure.hpp"
#include "tarvik/io/decode.hpp"

namespace tarvik::app::engine {
namespace {

namespace fs = std::filesystem;

std::string words_for(const fs::path& p) {
  auto r = io::decode::read_audio_with_format(p);
  if (r) return "(read)";
  return read_failure_words(r.error(), p);
}

using tarvik::test::write_bytes;

TEST(DecodeWords, RealSentencesGiveTheirWords) {
  test::TempDir dir;
  const auto& d = dir.path;
  test::run_tool("sox -n -r 44100 -c 2 -b 16 '" + (d / "tone.wav").string() + "' synth 2 sine 440");
  test::run_tool("sox '" + (d / "tone.wav").string() + "' '" + (d / "tone.flac").string() + "'");
  std::ifstream in(d / "tone.flac", std::ios::binary);
  const std::string flac((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  write_bytes(d / "cut.flac", flac.substr(0, flac.size() / 2));
  write_bytes(d / "head.flac", flac.substr(0, 30));
  // A stretch of frames missing in the middle, as a broken copy leaves it:
  // the decoder loses the frames' sync.
  write_bytes(d / "gap.flac", flac.substr(0, flac.size() / 3) + flac.substr(flac.size() / 2));
  std::ifstream win(d / "tone.wav", std::ios::binary);
  const std::string wav((std::istreambuf_iterator<char>(win)), std::istreambuf_iterator<char>());
  write_bytes(d / "cut.wav", wav.substr(0, wav.size() / 2));
  write_bytes(d / "notes.flac", "just some text\n");
  write_bytes(d / "notes.wav", "just some text\n");
  ASSERT_EQ(::mkfifo((d / "pipe.wav").c_str(), 0600), 0);

  EXPECT_EQ(words_for(d / "tone.flac"), "(read)");
  EXPECT_EQ(words_for(d / "cut.flac"), "the file is damaged or cut short");
  EXPECT_EQ(words_for(d / "head.flac"), "the file is damaged or cut short");
  EXPECT_EQ(words_for(d / "gap.flac"), "the file is damaged or cut short");
  EXPECT_EQ(words_for(d / "cut.wav"), "the file is damaged or cut short");
  EXPECT_EQ(words_for(d / "notes.flac"), "not an audio file");
  EXPECT_EQ(words_for(d / "notes.wav"), "not an audio file");
  EXPECT_EQ(words_for(d / "song.mp3"), "not an audio file");
  EXPECT_EQ(words_for(d / "pipe.wav"), "the file could not be read");
  EXPECT_EQ(words_for(d / "missing.aiff"), "the file could not be read");
}

std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string riff(const std::string& chunks) { return "RIFF" + le32(static_cast<unsigned>(chunks.size()) + 4) + "WAVE" + chunks; }
std::string fmt(unsigned tag) { return "fmt " + le32(16) + le16(tag) + le16(2) + le32(44100) + le32(176400) + le16(4) + le16(16); }
const std::string data8 = "data" + le32(8) + std::string(8, '\x11');

std::string region_words_for(const fs::path& p, std::uint64_t start, std::uint64_t end) {
  auto r = io::decode::read_audio_region(p, start, end);
  if (r) return "(read)";
  return read_failure_words(r.error(), p);
}

// More real failing files, one per kind of sentence. Where the short-words
// table and the phrase search disagree, the phrase search holds: a WAV
// without its fmt chunk fails with "Ill-formed WAVE file: missing fmt chunk",
// and "ill-formed" makes it "not an audio file" (the table lists the bare
// "missing fmt chunk" as "the file could not be read").
TEST(DecodeWords, MoreRealSentences) {
  test::TempDir dir;
  const auto& d = dir.path;
  test::run_tool("sox -n -r 44100 -c 2 -b 16 '" + (d / "tone.aiff").string() + "' synth 1 sine 440");
  std::ifstream in(d / "tone.aiff", std::ios::binary);
  const std::string aiff((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  write_bytes(d / "cut.aiff", aiff.substr(0, aiff.size() - 1000));
  write_bytes(d / "head.aiff", aiff.substr(0, 20));
  write_bytes(d / "head.wav", riff(fmt(1)).substr(0, 30));
  write_bytes(d / "no-fmt.wav", riff(data8));
  write_bytes(d / "adpcm.wav", riff(fmt(2) + data8));
  write_bytes(d / "no-wave.wav", "RIFF" + le32(12) + "AVI " + fmt(1));
  write_bytes(d / "ok.wav", riff(fmt(1) + data8));

  EXPECT_EQ(words_for(d / "cut.aiff"), "the file is damaged or cut short");
  EXPECT_EQ(words_for(d / "head.aiff"), "the file is damaged or cut short");
  EXPECT_EQ(words_for(d / "head.wav"), "the file is damaged or cut short");
  EXPECT_EQ(words_for(d / "no-fmt.wav"), "not an audio file");
  EXPECT_EQ(words_for(d / "no-wave.wav"), "not an audio file");
  EXPECT_EQ(words_for(d / "adpcm.wav"), "the file could not be read");
  EXPECT_EQ(region_words_for(d / "ok.wav", 2, 10), "the file could not be read");  // it holds 2 frames
  EXPECT_EQ(region_words_for(d / "ok.wav", 1, 1), "the file could not be read");   // an empty region
  EXPECT_EQ(region_words_for(d / "cut.aiff", 40000, 44100), "the file is damaged or cut short");
}

}  // namespace
}  // namespace tarvik::app::engine
