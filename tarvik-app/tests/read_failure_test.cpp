// Decoder sentences turned into the three short words of a track row.
#include "tarvik/app/engine/read_failure.hpp"

#include <gtest/gtest.h>

namespace tarvik::app::engine {
namespace {

// Checks that the wording after the path picks one of three answers, and that a sentence matching
// none of the known causes falls back to "the file could not be read".
TEST(ReadFailureWords, Table) {
  // The folder and file name are part of every sentence, and this name holds "unsupported", a word
  // that also occurs in decoder errors. The rows ending in "No such file or directory" or "seek
  // error: out of range" would get the wrong answer if that word were matched inside the path,
  // which is why the path is passed along with the sentence.
  const std::filesystem::path p = "/music/unsupported mix.wav";
  struct Row {
    std::string sentence;
    const char* words;
  };
  // Similar openings lead to different answers, so the narrower wording has to win. "malformed
  // stream: bad header" means not an audio file, yet "malformed stream: flac: lost frame sync"
  // means damage; "unsupported feature: ulaw" and "unsupported feature: flac: a frame this decoder
  // cannot parse" split the same way. The flac prefix alone does not decide either, since a bad
  // metadata block still counts as not an audio file.
  const Row rows[] = {
      {"cannot read /music/unsupported mix.wav whole: 10 of the 20 frames it declares are present (truncated?)",
       "the file is damaged or cut short"},
      {"cannot read 100 frames [0, 100) of /music/unsupported mix.wav: the audio is not all there (truncated?)",
       "the file is damaged or cut short"},
      {"cannot read /music/unsupported mix.wav: unexpected end of file", "the file is damaged or cut short"},
      {"cannot read /music/unsupported mix.wav: Failed to read enough bytes.", "the file is damaged or cut short"},
      {"cannot read /music/unsupported mix.wav: `txt` is not a format tarvik reads (WAV, AIFF, AIFF-C, FLAC)",
       "not an audio file"},
      {"cannot read /music/unsupported mix.wav: no RIFF tag found", "not an audio file"},
      {"cannot read /music/unsupported mix.wav: Ill-formed WAVE file: bad chunk", "not an audio file"},
      {"cannot read /music/unsupported mix.wav: core (probe): no suitable format reader found", "not an audio file"},
      {"cannot read /music/unsupported mix.wav: malformed stream: bad header", "not an audio file"},
      // The FLAC reader's words for broken frames: an audio file, damaged.
      {"cannot read /music/unsupported mix.wav: malformed stream: flac: lost frame sync", "the file is damaged or cut short"},
      {"cannot read /music/unsupported mix.wav: malformed stream: flac: bad frame header", "the file is damaged or cut short"},
      {"cannot read /music/unsupported mix.wav: malformed stream: flac: frame CRC mismatch",
       "the file is damaged or cut short"},
      {"cannot read /music/unsupported mix.wav: malformed stream: flac: damaged frame", "the file is damaged or cut short"},
      {"cannot read /music/unsupported mix.wav: unsupported feature: flac: a frame this decoder cannot parse",
       "the file is damaged or cut short"},
      {"cannot read /music/unsupported mix.wav: malformed stream: flac: bad metadata block", "not an audio file"},
      {"cannot read /music/unsupported mix.wav: unsupported feature: ulaw", "not an audio file"},
      {"cannot read /music/unsupported mix.wav: The wave format of the file is not supported.",
       "the file could not be read"},
      {"cannot read /music/unsupported mix.wav: an empty region [5, 5)", "the file could not be read"},
      {"cannot read /music/unsupported mix.wav: seek error: out of range", "the file could not be read"},
      {"cannot read /music/unsupported mix.wav: No such file or directory", "the file could not be read"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the sentence is
  // printed to tell which row failed.
  for (const auto& r : rows) EXPECT_EQ(read_failure_words(r.sentence, p), r.words) << r.sentence;
}

}  // namespace
}  // namespace tarvik::app::engine
