// The probe that decides whether an added file can become a track.
#include "tarvik/app/engine/probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "bytes.hpp"
#include "referee.hpp"

namespace tarvik::app::engine {
namespace {

namespace fs = std::filesystem;

using tarvik::test::write_bytes;

// The length is passed because the size field holds zero bytes: built from the bare literal, the
// string would stop after five bytes instead of 16.
std::string wav_head() { return std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16); }
std::string flac_head() { return std::string("fLaC\x00\x00\x00\x22\x10\x00\x10\x00", 12); }
// The literal is split after \x2e because A is a hex digit: joined to AIFF, the escape would
// swallow it.
std::string aiff_head() { return std::string("FORM\x00\x00\x00\x2e" "AIFFCOMM", 16); }
// Twelve bytes, of which only 0x64 (d) is printable, so the expected detail shows three dots, d
// and eight dots.
std::string mp3_frame() { return std::string("\xFF\xFB\x90\x64\x00\x00\x00\x00\x00\x00\x00\x00", 12); }
// An ID3v2.4 tag of 20 bytes of content (size 0 0 0 20), no footer.
std::string id3_tag() { return std::string("ID3\x04\x00\x00\x00\x00\x00\x14", 10) + std::string(20, '\0'); }

// Each file pairs a name with content that may contradict it, and the table gives the verdict.
// Tagged.mp3 is 30 bytes of tag plus a 12-byte frame, so its detail must say 42 bytes and quote
// from byte 30, past the tag; only-tag.mp3 ends there and quotes nothing.
TEST(Probe, Table) {
  test::TempDir dir;
  const auto d = dir.path;
  write_bytes(d / "empty.wav", "");
  fs::create_directory(d / "folder.wav");
  write_bytes(d / "tagged.mp3", id3_tag() + mp3_frame());
  write_bytes(d / "only-tag.mp3", id3_tag());
  write_bytes(d / "take.flac", wav_head() + std::string(100, '\0'));
  write_bytes(d / "take", flac_head());
  write_bytes(d / "take.aif", flac_head());
  write_bytes(d / "take.FLAC", flac_head());
  // Eleven bytes, one fewer than the twelve quoted for longer files, so the quote must stop at the
  // end of the file.
  write_bytes(d / "short.wav", "RIFF\x01\x02\x03\x04\x05\x06\x07");
  write_bytes(d / "notes.wav", std::string(1234, 'a'));
  write_bytes(d / "song.wav", wav_head());
  write_bytes(d / "song.aiff", aiff_head());
  // A RIFF container whose form is AVI: the first four bytes alone must not make it a WAV file.
  write_bytes(d / "riff.wav", std::string("RIFF\0\0\0\0AVI LIST", 16));

  struct Row {
    const char* name;
    // Empty when the file must be refused; words is then compared, and is null in the accepted
    // rows.
    std::optional<ContentKind> kind;
    const char* words;
    // Null in a refused row leaves the detail unchecked.
    const char* detail;
  };
  const Row rows[] = {
      {"empty.wav", {}, "the file is empty", "0 bytes"},
      {"folder.wav", {}, "the file could not be read", "not a file"},
      {"tagged.mp3", {}, "an MP3 file: Halvane reads WAV, AIFF and FLAC", "42 bytes; at byte 30: «...d........»"},
      {"only-tag.mp3", {}, "not an audio file", "30 bytes; at byte 30: «»"},
      {"take.flac", {}, "a WAV file with a .flac name — rename it .wav", nullptr},
      {"take", {}, "a FLAC file with no ending to its name — rename it .flac", nullptr},
      {"take.aif", ContentKind::flac, nullptr, nullptr},
      {"take.FLAC", ContentKind::flac, nullptr, nullptr},
      {"short.wav", {}, "not an audio file", "11 bytes; at byte 0: «RIFF.......»"},
      {"notes.wav", {}, "not an audio file", "1234 bytes; at byte 0: «aaaaaaaaaaaa»"},
      {"song.wav", ContentKind::wav, nullptr, nullptr},
      {"song.aiff", ContentKind::aiff, nullptr, nullptr},
      {"riff.wav", {}, "not an audio file", nullptr},
      {"missing.wav", {}, "the file could not be read", "cannot open: No such file or directory"},
  };
  for (const auto& r : rows) {
    const auto got = probe(d / r.name);
    if (r.kind) {
      // The message is built only on failure, so std::get<Flag> does not throw when the kind is
      // present.
      ASSERT_TRUE(std::holds_alternative<ContentKind>(got)) << r.name << ": " << std::get<Flag>(got).words;
      EXPECT_EQ(std::get<ContentKind>(got), *r.kind) << r.name;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Flag>(got)) << r.name;
    const auto& flag = std::get<Flag>(got);
    EXPECT_EQ(flag.words, r.words) << r.name;
    if (r.detail) {
      EXPECT_EQ(flag.detail, r.detail) << r.name;
    }
  }
}

// Opening a FIFO for reading blocks until a writer appears; the probe must
// refuse it without opening it.
TEST(Probe, RefusesFifosWithoutBlocking) {
  test::TempDir dir;
  const auto fifo = dir.path / "x.wav";
  // Without the FIFO the probe would meet a missing path, and the check below would test something
  // else.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto got = probe(fifo);
  ASSERT_TRUE(std::holds_alternative<Flag>(got));
  EXPECT_EQ(std::get<Flag>(got).detail, "not a file");
  // A character device is refused like the FIFO, though opening it would not block.
  const auto dev = probe("/dev/zero");
  ASSERT_TRUE(std::holds_alternative<Flag>(dev));
  EXPECT_EQ(std::get<Flag>(dev).detail, "not a file");
}

TEST(ReadsUnder, Extensions) {
  EXPECT_EQ(reads_under("a.wav"), std::vector{ContentKind::wav});
  EXPECT_EQ(reads_under("a.WAV"), std::vector{ContentKind::wav});
  for (const char* p : {"a.aif", "a.aiff", "a.AIFC", "a.flac"}) {
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // Order counts in the comparison: aiff comes before flac.
    EXPECT_EQ(reads_under(p), (std::vector{ContentKind::aiff, ContentKind::flac})) << p;
  }
  // An unread ending, no ending, a bare dot, a leading dot that belongs to the name, and a byte
  // that is not valid UTF-8 all give no value.
  for (const char* p : {"a.mp3", "a", "a.", ".wav", "a.w\xFF"}) EXPECT_FALSE(reads_under(p).has_value()) << p;
  EXPECT_EQ(read_extensions(), (std::vector<std::string>{"wav", "aif", "aiff", "aifc", "flac"}));
}

}  // namespace
}  // namespace tarvik::app::engine
