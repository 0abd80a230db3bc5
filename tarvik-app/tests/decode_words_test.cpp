// The decoder's real sentences reach the track row as the right short words:
// the contract between source decoding and read_failure_words.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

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

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(DecodeWords, RealSentencesGiveTheirWords) {
  test::TempDir dir;
  const auto& d = dir.path;
  test::run_tool("sox -n -r 44100 -c 2 -b 16 '" + (d / "tone.wav").string() + "' synth 2 sine 440");
  test::run_tool("sox '" + (d / "tone.wav").string() + "' '" + (d / "tone.flac").string() + "'");
  std::ifstream in(d / "tone.flac", std::ios::binary);
  const std::string flac((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  write(d / "cut.flac", flac.substr(0, flac.size() / 2));
  write(d / "head.flac", flac.substr(0, 30));
  std::ifstream win(d / "tone.wav", std::ios::binary);
  const std::string wav((std::istreambuf_iterator<char>(win)), std::istreambuf_iterator<char>());
  write(d / "cut.wav", wav.substr(0, wav.size() / 2));
  write(d / "notes.flac", "just some text\n");
  write(d / "notes.wav", "just some text\n");
  ASSERT_EQ(::mkfifo((d / "pipe.wav").c_str(), 0600), 0);

  EXPECT_EQ(words_for(d / "tone.flac"), "(read)");
  EXPECT_EQ(words_for(d / "cut.flac"), "the file is damaged or cut short");
  EXPECT_EQ(words_for(d / "head.flac"), "the file is damaged or cut short");
  EXPECT_EQ(words_for(d / "cut.wav"), "the file is damaged or cut short");
  EXPECT_EQ(words_for(d / "notes.flac"), "not an audio file");
  EXPECT_EQ(words_for(d / "notes.wav"), "not an audio file");
  EXPECT_EQ(words_for(d / "song.mp3"), "not an audio file");
  EXPECT_EQ(words_for(d / "pipe.wav"), "the file could not be read");
  EXPECT_EQ(words_for(d / "missing.aiff"), "the file could not be read");
}

}  // namespace
}  // namespace tarvik::app::engine
