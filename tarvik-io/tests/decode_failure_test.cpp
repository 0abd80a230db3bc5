// Every refusal of source decoding, worded exactly, in the order the checks
// run; the engine finds its short words in these sentences.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "fixtures.hpp"
#include "referee.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/io/decode.hpp"

namespace tarvik::io::decode {
namespace {

using namespace fixtures;

// Gives the error sentence, or a "(read N frames)" marker on success, so that one string
// comparison serves both outcomes and an unexpected success shows up in the failure message with
// its length.
std::string whole_error(const fs::path& p) {
  auto r = read_audio_with_format(p);
  return r ? std::string("(read ") + std::to_string(r->buffer.len()) + " frames)" : r.error();
}

// The same for the half-open region [start, end): a good read of [10, 20) gives "(read 10
// frames)".
std::string region_error(const fs::path& p, std::uint64_t start, std::uint64_t end) {
  auto r = read_audio_region(p, start, end);
  return r ? std::string("(read ") + std::to_string(r->buffer.len()) + " frames)" : r.error();
}

// Only the chunk size is worked out here; the other fields go in as given, so a case can make them
// contradict each other. The fixed fields take 16 bytes and the tail adds to that: le16(0) makes
// 18, and a full extensible tail of 2 + 2 + 4 + 16 bytes makes 40.
std::string fmt_chunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint32_t byte_rate,
                      std::uint16_t align, std::uint16_t bits, const std::string& tail = "") {
  const std::string body = le16(tag) + le16(channels) + le32(rate) + le32(byte_rate) + le16(align) + le16(bits) + tail;
  return "fmt " + le32(static_cast<std::uint32_t>(body.size())) + body;
}

// The RIFF size counts the four bytes of "WAVE" as well as the chunks, hence the + 4.
std::string riff(const std::string& chunks) { return "RIFF" + le32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WAVE" + chunks; }
// The declared length and the bytes really present are separate, so that a truncated file can be
// built.
std::string data_chunk(std::uint32_t len, std::size_t present) { return "data" + le32(len) + std::string(present, '\x11'); }

// The length 16 is passed because the literal holds zero bytes, at which a plain C string would
// end.
const std::string guid_pcm("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
// Differs from guid_pcm in its first byte only, so the refusal can come from nothing but the
// sub-format.
const std::string guid_odd("\x02\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);

// The reason is the part of the sentence after "cannot read <path>: ", which is the same for every
// row.
struct WavCase {
  const char* reason;
  std::string bytes;
};

TEST(DecodeFailure, WavHeaderRefusals) {
  // A consistent header the broken cases start from: 2 channels of 2 bytes make an align of 4, and
  // 44100 * 4 = 176400 bytes a second.
  const std::string ok_fmt = fmt_chunk(1, 2, 44100, 176400, 4, 16);
  const std::string d = data_chunk(8, 8);
  // Most rows break one rule and keep the rest in agreement, so that no other check answers first.
  // For instance 176401 is one byte a second too many; 7 data bytes are not whole 2-byte samples,
  // while 6 bytes are three samples but not whole 4-byte frames. The cut at 30 leaves 12 bytes of
  // RIFF header, 8 of chunk header and 10 of the 16 fmt bytes. The last row has a sound fmt but no
  // data chunk, so the search for one runs off the end.
  const std::vector<WavCase> cases = {
      {"Ill-formed WAVE file: no RIFF tag found", "RIFX" + le32(4) + "WAVE" + ok_fmt + d},
      {"Ill-formed WAVE file: no WAVE tag found", "RIFF" + le32(4) + "AVI " + ok_fmt + d},
      {"Ill-formed WAVE file: missing fmt chunk", riff(d + ok_fmt)},
      // A second fmt at another rate: which one the data follows is a guess.
      {"Ill-formed WAVE file: more than one fmt chunk", riff(ok_fmt + fmt_chunk(1, 2, 8000, 32000, 4, 16) + d)},
      {"Ill-formed WAVE file: invalid fmt chunk size", riff("fmt " + le32(14) + std::string(14, '\0') + d)},
      {"Ill-formed WAVE file: file contains zero channels", riff(fmt_chunk(1, 0, 44100, 0, 0, 16) + d)},
      {"Ill-formed WAVE file: sample bits exceeds size of sample", riff(fmt_chunk(1, 1, 44100, 88200, 2, 24) + d)},
      {"Ill-formed WAVE file: inconsistent fmt chunk", riff(fmt_chunk(1, 2, 44100, 176401, 4, 16) + d)},
      {"Ill-formed WAVE file: bits per sample is not a multiple of 8", riff(fmt_chunk(1, 1, 8000, 16000, 2, 12) + d)},
      {"Ill-formed WAVE file: bits per sample is 0", riff(fmt_chunk(1, 1, 8000, 16000, 2, 0) + d)},
      {"Ill-formed WAVE file: unexpected fmt chunk size", riff(fmt_chunk(1, 2, 44100, 176400, 4, 16, std::string(1, '\0')) + d)},
      {"Ill-formed WAVE file: bits per sample is not 8 or 16",
       riff(fmt_chunk(1, 1, 8000, 40000, 5, 40, le16(0)) + d)},
      {"Ill-formed WAVE file: unexpected fmt chunk size",
       riff(fmt_chunk(3, 1, 8000, 32000, 4, 32, le16(0) + le16(0)) + d)},
      {"Ill-formed WAVE file: unexpected WAVEFORMATEX size", riff(fmt_chunk(3, 1, 8000, 32000, 4, 32, le16(2)) + d)},
      {"Ill-formed WAVE file: bits per sample is not 32", riff(fmt_chunk(3, 1, 8000, 64000, 8, 64) + d)},
      {"Ill-formed WAVE file: unexpected fmt chunk size",
       riff(fmt_chunk(0xFFFE, 2, 44100, 176400, 4, 16, le16(22) + le16(16)) + d)},
      {"Ill-formed WAVE file: unexpected WAVEFORMATEXTENSIBLE size",
       riff(fmt_chunk(0xFFFE, 2, 44100, 176400, 4, 16, le16(10) + le16(16) + le32(3) + guid_pcm) + d)},
      {"The wave format of the file is not supported.",
       riff(fmt_chunk(0xFFFE, 2, 44100, 176400, 4, 16, le16(22) + le16(16) + le32(3) + guid_odd) + d)},
      {"The wave format of the file is not supported.", riff(fmt_chunk(2, 2, 44100, 176400, 4, 16) + d)},
      {"Ill-formed WAVE file: data chunk length is not a multiple of sample size",
       riff(ok_fmt + data_chunk(7, 7))},
      {"Ill-formed WAVE file: invalid data chunk length", riff(ok_fmt + data_chunk(6, 6))},
      {"failed to fill whole buffer", riff(ok_fmt).substr(0, 30)},
      {"failed to fill whole buffer", riff(ok_fmt + "LIST" + le32(4) + "INFO")},
  };
  test::TempDir dir;
  const fs::path p = dir.path / "take.wav";
  // The same path is overwritten for each row; the trace names the row, as the file name cannot.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    write_bytes(p, c.bytes);
    EXPECT_EQ(whole_error(p), "cannot read " + p.string() + ": " + c.reason);
    // A region read must refuse a bad header in the same words. [0, 1) is used because an empty
    // region would be refused before the header is looked at.
    EXPECT_EQ(region_error(p, 0, 1), "cannot read " + p.string() + ": " + c.reason);
  }
}

// These headers pass the structural checks that the table above exercises, apart from the 64-bit
// files at the end; the fault shows later, in the rate or in the samples. The wording follows:
// "cannot decode" for the samples, "cannot read" for the rest.
TEST(DecodeFailure, WavSampleRefusals) {
  test::TempDir dir;
  const fs::path p = dir.path / "take.wav";
  const std::string fmt = fmt_chunk(1, 2, 44100, 176400, 4, 16);
  // Data that ends before the length it declares.
  write_bytes(p, riff(fmt + data_chunk(4000, 400)));
  // The chunk declares 4000 bytes, which is 1000 frames of 4 bytes, but only 400 bytes, 100
  // frames, are there.
  EXPECT_EQ(whole_error(p), "cannot decode " + p.string() + ": Failed to read enough bytes.");
  // Starts inside the 100 frames present and runs past them, so it fails instead of returning a
  // shorter buffer.
  EXPECT_EQ(region_error(p, 50, 200), "cannot decode " + p.string() + ": Failed to read enough bytes.");
  EXPECT_EQ(region_error(p, 10, 20), "(read 10 frames)");  // what is there still reads
  // A rate of 0 Hz (its byte rate 0 agrees) is no rate at all.
  write_bytes(p, riff(fmt_chunk(1, 2, 0, 0, 4, 16) + data_chunk(8, 8)));
  // Two channels of 16 bits agree with the align of 4, so nothing but the rate is left to object
  // to.
  EXPECT_EQ(whole_error(p), "cannot read " + p.string() + ": sample rate unknown");
  // Samples wider than 32 bits.
  write_bytes(p, riff(fmt_chunk(1, 1, 8000, 40000, 5, 40) + data_chunk(10, 10)));
  // The 16-byte fmt chunk lets 40 bits through to the sample reader; the same format with an
  // 18-byte chunk is refused at the header in WavHeaderRefusals. The 10 data bytes are two whole
  // 5-byte samples, so the data length is not at fault.
  EXPECT_EQ(whole_error(p), "cannot decode " + p.string() + ": The sample has more bits than the destination type.");
  // 64-bit float from sox (format tag 3) and from ffmpeg (extensible form).
  const fs::path src = float_source(dir.path, 0.2);
  const fs::path sox64 = dir.path / "sox64.wav";
  const fs::path ff64 = dir.path / "ffmpeg64.wav";
  tool("sox " + q(src) + " -e floating-point -b 64 " + q(sox64));
  tool("ffmpeg -v error -i " + q(src) + " -c:a pcm_f64le " + q(ff64));
  // Both ways of marking 64-bit float must end in the same sentence, whichever tool wrote the
  // file.
  EXPECT_EQ(whole_error(sox64), "cannot read " + sox64.string() + ": Ill-formed WAVE file: bits per sample is not 32");
  EXPECT_EQ(whole_error(ff64), "cannot read " + ff64.string() + ": Ill-formed WAVE file: bits per sample is not 32");
}

TEST(DecodeFailure, ExtensionsAndEmptyRegions) {
  test::TempDir dir;
  const auto& d = dir.path;
  // Begins with the backtick that closes the quoted extension; each expectation supplies the
  // opening one.
  const std::string tail = "` is not a format tarvik reads (WAV, AIFF, AIFF-C, FLAC)";
  // None of these files is created, so the answer also shows that the extension is checked before
  // the file is opened.
  EXPECT_EQ(whole_error(d / "song.mp3"), "cannot read " + (d / "song.mp3").string() + ": `mp3" + tail);
  // The extension is quoted in lower case, while the path keeps the case it was given in.
  EXPECT_EQ(whole_error(d / "song.OGG"), "cannot read " + (d / "song.OGG").string() + ": `ogg" + tail);
  // With no extension at all, nothing stands between the backticks.
  EXPECT_EQ(whole_error(d / "song"), "cannot read " + (d / "song").string() + ": `" + tail);
  // The byte 0xFF cannot occur in UTF-8, so this extension is not valid text; it is quoted as
  // empty, as if there were none.
  const fs::path odd = d / "song.w\xff";
  EXPECT_EQ(whole_error(odd), "cannot read " + core::display_path(odd) + ": `" + tail);
  // EF BF BD is U+FFFD in UTF-8, the replacement character: the displayed path keeps a mark where
  // the bad byte was.
  EXPECT_NE(core::display_path(odd).find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(region_error(d / "song.mp3", 0, 5), "cannot read " + (d / "song.mp3").string() + ": `mp3" + tail);
  // The empty region is refused first, whatever the extension.
  EXPECT_EQ(region_error(d / "song.mp3", 10, 10), "cannot read " + (d / "song.mp3").string() + ": an empty region [10, 10)");
  // An end before the start counts as empty too, and the bounds are printed as given, not swapped.
  EXPECT_EQ(region_error(d / "x.wav", 20, 10), "cannot read " + (d / "x.wav").string() + ": an empty region [20, 10)");
  // Missing files: the system's words.
  EXPECT_EQ(whole_error(d / "gone.wav"), "cannot read " + (d / "gone.wav").string() + ": No such file or directory");
  // Checked for FLAC as well as WAV, so that the words for a missing file do not depend on the
  // format.
  EXPECT_EQ(whole_error(d / "gone.flac"), "cannot read " + (d / "gone.flac").string() + ": No such file or directory");
  // Upper- and mixed-case extensions are read.
  const fs::path src = float_source(d, 0.2);
  tool("sox " + q(src) + " -b 16 " + q(d / "A.wav"));
  fs::copy_file(d / "A.wav", d / "B.WAV");
  tool("sox " + q(src) + " -b 16 -t flac " + q(d / "C.Flac"));
  tool("sox " + q(src) + " -b 16 -t aiff " + q(d / "D.AIFF"));
  // Only success matters here; the sample values are not compared.
  for (const char* name : {"B.WAV", "C.Flac", "D.AIFF"}) EXPECT_TRUE(read_audio_with_format(d / name)) << name;
}

TEST(DecodeFailure, ThingsThatAreNotFilesAreRefusedUnread) {
  test::TempDir dir;
  // Both names have an extension that is read, so the refusal comes from the file type and not
  // from the name.
  for (const char* name : {"x.wav", "x.flac"}) {
    const fs::path fifo = dir.path / name;
    // Asserted, since without the FIFO the answer would be about a missing file and would prove
    // nothing here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO with no writer would block an open for reading for ever.
    EXPECT_EQ(whole_error(fifo), "cannot read " + fifo.string() + ": not a regular file");
    EXPECT_EQ(region_error(fifo, 0, 10), "cannot read " + fifo.string() + ": not a regular file");
  }
  // A directory can bear an audio extension as well, and gets the same words as the FIFO.
  fs::create_directory(dir.path / "folder.aiff");
  EXPECT_EQ(whole_error(dir.path / "folder.aiff"), "cannot read " + (dir.path / "folder.aiff").string() + ": not a regular file");
}

TEST(DecodeFailure, ContentNoReaderRecognises) {
  test::TempDir dir;
  // One sentence for every content that is not recognised, whether text, nothing at all or another
  // container.
  const std::string probe = "unsupported feature: core (probe): no suitable format reader found";
  // Each name has an accepted extension, so the contents decide. wave.flac is a well-formed WAV
  // under the wrong name and is still not recognised. tag-only.aif is a 10-byte ID3 header
  // announcing 4 bytes, then those 4 bytes and no audio. form.aiff has the FORM wrapper of an AIFF
  // around another form type.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"notes.flac", "These are my notes, not audio.\n"},
      {"empty.aiff", ""},
      {"wave.flac", riff(fmt_chunk(1, 2, 44100, 176400, 4, 16) + data_chunk(8, 8))},
      {"tag-only.aif", std::string("ID3\x04\x00\x00\x00\x00\x00\x04", 10) + std::string(4, '\0')},
      {"form.aiff", "FORM" + be32(4) + "8SVX"},
  };
  for (const auto& [name, bytes] : files) {
    const fs::path p = dir.path / name;
    write_bytes(p, bytes);
    EXPECT_EQ(whole_error(p), "cannot read " + p.string() + ": " + probe) << name;
    // A region read probes the contents in the same way, so it must give the same sentence.
    EXPECT_EQ(region_error(p, 0, 1), "cannot read " + p.string() + ": " + probe) << name;
  }
}

TEST(DecodeFailure, AiffRefusalsInOrder) {
  test::TempDir dir;
  const fs::path p = dir.path / "take.aiff";
  // Four big-endian 16-bit samples, 8 bytes: exactly the sound of a mono file that declares 4
  // frames.
  const std::string four = be16(1) + be16(2) + be16(3) + be16(4);
  // Holds the full sentence, because the one about zero channels starts with the path and not with
  // "cannot read".
  struct Case {
    std::string bytes;
    std::string whole;
  };
  const std::string s = p.string();
  // A second COMM at 8000 Hz put in at `at` (before or after the sound), the
  // FORM size mended: which COMM the sound follows is a guess.
  const auto second_comm = [&](std::size_t at) {
    std::string b = aiff_bytes(1, 4, 16, 44100, "", four);
    // Lifts the COMM chunk out of another file: it starts after the 12-byte FORM header and is 26
    // bytes long, 8 of chunk header and 18 of body.
    b.insert(at, aiff_bytes(1, 4, 16, 8000, "", four).substr(12, 26));
    // The size field is at offset 4 and leaves out its own 8-byte header, hence the - 8. Without
    // this the FORM would end 26 bytes early and the size might be refused in place of the second
    // COMM.
    return b.replace(4, 4, be32(static_cast<std::uint32_t>(b.size() - 8)));
  };
  // The row with 8 declared frames has only the 8 bytes of `four`, so 4 frames are present. The
  // cut at 30 ends inside COMM, 10 bytes into its 18. For the second COMM, offset 38 is 12 + 26,
  // straight after the first one, and the full size puts it behind the sound, so a reader that
  // stops looking once it meets the sound would miss it.
  const std::vector<Case> cases = {
      {aiff_bytes(0, 4, 16, 44100, "", four), s + " declares zero channels"},
      {aiff_bytes(1, 4, 16, 0, "", four), "cannot read " + s + ": sample rate unknown"},
      {aiff_bytes(1, 4, 16, 44100, "ulaw", four), "cannot read " + s + ": unsupported feature: aiff: compression \"ulaw\""},
      {aiff_bytes(1, 4, 40, 44100, "", four), "cannot read " + s + ": unsupported feature: aiff: samples of 40 bits"},
      {aiff_bytes(1, 4, 8, 44100, "", four),
       "cannot decode " + s + ": sample format is not 16/24/32-bit integer or 32/64-bit float"},
      {aiff_bytes(1, 8, 16, 44100, "", four),
       "cannot read " + s + " whole: 4 of the 8 frames it declares are present (truncated?)"},
      {aiff_bytes(1, 4, 16, 44100, "", four).substr(0, 30), "cannot read " + s + ": unexpected end of file"},
      {"FORM" + be32(4) + "AIFF" + "FVER" + be32(4) + be32(0), "cannot read " + s + ": malformed stream: aiff: no COMM chunk"},
      {second_comm(38), "cannot read " + s + ": malformed stream: aiff: more than one COMM chunk"},
      {second_comm(aiff_bytes(1, 4, 16, 44100, "", four).size()),
       "cannot read " + s + ": malformed stream: aiff: more than one COMM chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.whole);
    write_bytes(p, c.bytes);
    EXPECT_EQ(whole_error(p), c.whole);
  }
  // Regions: past the end, and a truncated file's present part.
  write_bytes(p, aiff_bytes(1, 4, 16, 44100, "", four));
  // The frames are 0 to 3, so a start of 4 is the first one refused, whatever the end is.
  EXPECT_EQ(region_error(p, 4, 10), "cannot read " + s + " from frame 4: it holds 4 frames");
  // Declares 8 frames with sound for 4: a region within the first 4 reads although the whole file
  // is refused.
  write_bytes(p, aiff_bytes(1, 8, 16, 44100, "", four));
  EXPECT_EQ(region_error(p, 1, 3), "(read 2 frames)");
  // Frames 2 and 3 are there, 4 and 5 are not; the count in the message is what was asked for, not
  // what was found.
  EXPECT_EQ(region_error(p, 2, 6), "cannot read 4 frames [2, 6) of " + s + ": the audio is not all there (truncated?)");
}

// Files that fail two checks at once give the sentence of the earlier check.
TEST(DecodeFailure, TheEarlierCheckSpeaks) {
  test::TempDir dir;
  const fs::path p = dir.path / "take.aiff";
  const std::string s = p.string();
  const std::string four = be16(1) + be16(2) + be16(3) + be16(4);
  // The region belongs to the case, because some of the checks depend on where it starts and ends.
  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t start, end;
    std::string error;
  };
  // Each row has two faults and expects the sentence of the first. Together they fix the order:
  // empty region, channels, rate, frame count, sample type, missing frames. In the third row, for
  // example, frame 9 is past the 4 declared and the samples are 8-bit, and the frame count is what
  // gets reported. Moving a check in the reader changes a sentence here.
  const std::vector<Case> cases = {
      {"zero channels before no rate", aiff_bytes(0, 4, 16, 0.0, "", four), 0, 1, s + " declares zero channels"},
      {"no rate before the frame count", aiff_bytes(1, 4, 16, 0.0, "", four), 9, 10,
       "cannot read " + s + ": sample rate unknown"},
      {"the frame count before the sample type", aiff_bytes(1, 4, 8, 44100, "", four), 9, 10,
       "cannot read " + s + " from frame 9: it holds 4 frames"},
      {"the sample type before the missing frames", aiff_bytes(1, 8, 8, 44100, "", four), 0, 8,
       "cannot decode " + s + ": sample format is not 16/24/32-bit integer or 32/64-bit float"},
      {"an empty region before everything", aiff_bytes(0, 4, 16, 0.0, "", four), 3, 3,
       "cannot read " + s + ": an empty region [3, 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(p, c.bytes);
    EXPECT_EQ(region_error(p, c.start, c.end), c.error);
  }
  // WAV: the frame count is checked before any sample is read.
  const fs::path w = dir.path / "take.wav";
  write_bytes(w, riff(fmt_chunk(1, 2, 44100, 176400, 4, 16) + data_chunk(4000, 400)));
  // 4000 declared bytes are 1000 frames, so frame 1000 is just past the end. Only 100 frames are
  // present, yet the complaint is about the start and not about missing data.
  EXPECT_EQ(region_error(w, 1000, 1100), "cannot read " + w.string() + " from frame 1000: it holds 1000 frames");
}

// Encodes one second of sound with the flac tool and finds the byte at which each frame starts, so
// that the tests can cut or damage the stream at a chosen place in it. SetUp runs anew for each
// test, with a directory of its own.
class FlacCut : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path src = float_source(dir_.path, 1.0);
    tool("sox -D " + q(src) + " -b 16 " + q(dir_.path / "s16.wav"));
    tool("flac -s -f -o " + q(flac_) + " " + q(dir_.path / "s16.wav"));
    // The analysis is a text listing of the encoded frames, from which the offsets are taken.
    tool("flac -s -f -a -o " + q(dir_.path / "s.ana") + " " + q(flac_));
    const std::string ana = read_bytes(dir_.path / "s.ana");
    // The one capture is the byte offset. The tab in the pattern is a real tab character, as in
    // the listing.
    const std::regex frame("frame=\\d+\toffset=(\\d+)");
    for (auto it = std::sregex_iterator(ana.begin(), ana.end(), frame); it != std::sregex_iterator(); ++it) {
      offsets_.push_back(std::stoull((*it)[1]));
    }
    bytes_ = read_bytes(flac_);
  }
  // Keeps the first `length` bytes. Each call writes over the same file, so an earlier cut is gone
  // once the next is made.
  fs::path cut(std::size_t length) {
    const fs::path p = dir_.path / "cut.flac";
    write_bytes(p, bytes_.substr(0, length));
    return p;
  }
  // Must stay above flac_, whose initialiser uses it: members are initialised in the order they
  // are declared.
  test::TempDir dir_;
  fs::path flac_ = dir_.path / "s.flac";
  std::vector<std::uint64_t> offsets_;
  std::string bytes_;
};

TEST_F(FlacCut, AtAFrameBoundary) {
  // Asserted before indexing, as a failed tool run would leave the list empty.
  ASSERT_GT(offsets_.size(), 4u);
  // Ends just before the fourth frame, so three whole frames of 4096 remain: 12288 of 44100.
  const fs::path p = cut(offsets_[3]);
  const std::string s = p.string();
  EXPECT_EQ(whole_error(p), "cannot read " + s + " whole: 12288 of the 44100 frames it declares are present (truncated?)");
  // Runs right up to the last frame present: 12288 - 100 = 12188.
  EXPECT_EQ(region_error(p, 100, 12288), "(read 12188 frames)");
  // Crosses the cut at 12288, so 288 frames can be had and 712 cannot; the region is refused as a
  // whole.
  EXPECT_EQ(region_error(p, 12000, 13000),
            "cannot read 1000 frames [12000, 13000) of " + s + ": the audio is not all there (truncated?)");
  // The header still declares 44100 frames, and the start is held against that number, not against
  // the 12288 present.
  EXPECT_EQ(region_error(p, 44100, 50000), "cannot read " + s + " from frame 44100: it holds 44100 frames");
}

TEST_F(FlacCut, MidFrame) {
  // Halfway through the fourth frame. The broken frame counts as absent, so the result is the same
  // as for a cut at the boundary, with no decode error.
  const fs::path p = cut((offsets_[3] + offsets_[4]) / 2);
  EXPECT_EQ(whole_error(p),
            "cannot read " + p.string() + " whole: 12288 of the 44100 frames it declares are present (truncated?)");
  EXPECT_EQ(region_error(p, 0, 12288), "(read 12288 frames)");
}

TEST_F(FlacCut, InsideTheHeader) {
  // Just the 4-byte marker, then a cut inside STREAMINFO (which ends at 4 + 4 + 34 = 42), then one
  // 3 bytes short of the first frame.
  for (std::size_t len : {std::size_t{4}, std::size_t{20}, std::size_t{offsets_[0] - 3}}) {
    const fs::path p = cut(len);
    EXPECT_EQ(whole_error(p), "cannot read " + p.string() + ": unexpected end of file") << len;
  }
}

TEST_F(FlacCut, DamagedFrame) {
  std::string bytes = bytes_;
  // Flips bits in 20 bytes of the third frame, which holds samples 8192 to 12287. Starting 20
  // bytes in leaves the frame header whole, since that takes at most 16 bytes, so the damage lies
  // in the frame's body.
  for (std::size_t i = offsets_[2] + 20; i < offsets_[2] + 40; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  const fs::path p = dir_.path / "damaged.flac";
  write_bytes(p, bytes);
  const std::string e = whole_error(p);
  // Only the start of the sentence is fixed; the detail after "flac: " may vary.
  EXPECT_TRUE(e.starts_with("cannot decode " + p.string() + ": malformed stream: flac: ")) << e;
  // Frames before the damage still read as a region.
  EXPECT_EQ(region_error(p, 0, 4096), "(read 4096 frames)");
  // A region that starts in the damaged frame fails at the seek or at the
  // frame, each with its sentence.
  const std::string at = region_error(p, 9000, 10000);
  EXPECT_TRUE(at.starts_with("cannot read " + p.string() + " from frame 9000: seek error: ") ||
              at.starts_with("cannot decode " + p.string() + ": malformed stream: flac: "))
      << at;
}

// Frames of a mono stream spliced after a stereo stream's frames.
TEST(DecodeFailure, ChannelCountChangedMidStream) {
  test::TempDir dir;
  const auto& d = dir.path;
  tool("sox -n -r 44100 -c 2 -b 16 " + q(d / "st.flac") + " synth 0.5 sine 440");
  tool("sox -n -r 44100 -c 1 -b 16 " + q(d / "mo.flac") + " synth 0.5 sine 440");
  tool("flac -s -f -a -o " + q(d / "mo.ana") + " " + q(d / "mo.flac"));
  const std::string ana = read_bytes(d / "mo.ana");
  // Skips the 7 characters of "offset="; the number ends at the first character that is not a
  // digit. The first match is the first frame.
  const std::size_t first = std::stoull(ana.substr(ana.find("offset=") + 7));
  const fs::path spliced = d / "spliced.flac";
  // The mono file's own header is dropped, so the stereo header is the only one and the change
  // shows up first in a frame.
  write_bytes(spliced, read_bytes(d / "st.flac") + read_bytes(d / "mo.flac").substr(first));
  EXPECT_EQ(whole_error(spliced), "cannot decode " + spliced.string() + ": channel count changed mid-stream");

  // Without info frames (-t), so the splice is plain MPEG frames throughout.
  tool("sox " + q(d / "st.flac") + " " + q(d / "st.wav") + " && lame --quiet -b 128 -t " + q(d / "st.wav") + " " +
       q(d / "st.mp3"));
  tool("sox " + q(d / "mo.flac") + " " + q(d / "mo.wav") + " && lame --quiet -b 128 -t " + q(d / "mo.wav") + " " +
       q(d / "mo.mp3"));
  const fs::path mp3 = d / "spliced-mp3.flac";
  // MPEG frames each carry their own header, so joining the two files end to end is enough.
  write_bytes(mp3, read_bytes(d / "st.mp3") + read_bytes(d / "mo.mp3"));
  // The name says FLAC but the data is MPEG: the probe goes by content here, and the channel check
  // is the same for both codecs.
  EXPECT_EQ(whole_error(mp3), "cannot decode " + mp3.string() + ": channel count changed mid-stream");
}

}  // namespace
}  // namespace tarvik::io::decode
