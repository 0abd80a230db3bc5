// Tags written into files, read back by independent readers: mutagen for
// ID3v2.4, metaflac for the FLAC blocks, exiftool for RIFF INFO and AIFF.
#include <gtest/gtest.h>

#include <fstream>

#include "program_run.hpp"
#include "referee.hpp"
#include "tarvik/io/tags.hpp"
#include "tarvik/io/write.hpp"

using namespace tarvik::io;
using tarvik::test::have_tool;
using tarvik::test::run_tool;
using tarvik::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Sets every field the readers below look for, so a field left out of a format, or sent to the
// wrong place, shows as a difference.
tags::Tags everything() {
  tags::Tags t;
  // The blanks around the title must be gone in what the readers print, and the accented letter
  // must come back intact from ID3 and from FLAC.
  t.title = " Título ";
  t.artist = "Artist";
  t.album = "Album";
  t.album_artist = "Album Artist";
  t.year = "2024";
  t.genre = "Rock";
  t.label = "Label";
  t.catalogue = "CAT-1";
  t.isrc = "GBAAA2400001";
  t.track = tags::TrackPosition{3, 12};
  // Seven bytes, which metaflac reports below as "data length: 7"; change the bytes and that
  // string must change too.
  t.cover = tags::Cover{"image/png", {0x89, 'P', 'N', 'G', 1, 2, 3}};
  return t;
}

const std::vector<std::vector<std::int32_t>> codes{{0, 100, -100, 5}, {1, 2, 3, 4}};

}  // namespace

TEST(TagsReadback, Id3ByMutagen) {
  // The import is tried only when the interpreter exists, and a non-zero exit means mutagen is not
  // installed for it.
  if (!have_tool("/usr/bin/python3") || std::system("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-mutagen missing";
  }
  TempDir dir;
  // Tagging an empty stream leaves a file that is nothing but the tag.
  const auto bytes = tags::with_id3(std::vector<std::uint8_t>{}, everything());
  const fs::path path = dir.path / "t.id3";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // One line is printed for the version and one for each frame: its ID, the description (TXXX
  // only), the text or the cover's MIME type, and the picture type (APIC only). Python's print
  // puts a space around empty arguments too, hence the double space after "TIT2" and the blank at
  // the end of most lines.
  const std::string out = run_tool(
      "/usr/bin/python3 -c \"import sys; from mutagen.id3 import ID3; t = ID3(sys.argv[1]); print(t.version); "
      "[print(f.FrameID, f.desc if f.FrameID in ('TXXX',) else '', f.mime if f.FrameID == 'APIC' else f, "
      "int(f.type) if f.FrameID == 'APIC' else '') for f in t.values()]\" " +
      tarvik::test::quoted(path.string()));
  // The whole output is compared, so an extra frame, a missing one or a changed order fails as
  // well.
  EXPECT_EQ(out,
            "(2, 4, 0)\n"
            "TIT2  Título \n"
            "TPE1  Artist \n"
            "TALB  Album \n"
            "TPE2  Album Artist \n"
            "TDRC  2024 \n"
            "TCON  Rock \n"
            "TPUB  Label \n"
            "TRCK  3/12 \n"
            "TSRC  GBAAA2400001 \n"
            "TXXX CATALOGNUMBER CAT-1 \n"
            "APIC  image/png 3\n");
}

TEST(TagsReadback, FlacBlocksByMetaflac) {
  TempDir dir;
  const fs::path path = dir.path / "t.flac";
  ASSERT_TRUE(write::write_codes_tagged(path, write::Container::Flac, codes, false, everything(), 44100.0));
  const std::string list = run_tool("metaflac --list " + tarvik::test::quoted(path.string()));
  // The comment indexes pin the order. Nine text fields give nine comments and the track position
  // gives two, TRACKNUMBER and TRACKTOTAL, which makes 11; the cover goes into its own PICTURE
  // block.
  for (const char* want : {"type: 0 (STREAMINFO)", "type: 4 (VORBIS_COMMENT)", "vendor string: TARVIK", "comments: 11",
                           "comment[0]: TITLE=Título", "comment[1]: ARTIST=Artist", "comment[2]: ALBUM=Album",
                           "comment[3]: ALBUMARTIST=Album Artist", "comment[4]: DATE=2024", "comment[5]: GENRE=Rock",
                           "comment[6]: LABEL=Label", "comment[7]: CATALOGNUMBER=CAT-1", "comment[8]: TRACKNUMBER=3",
                           "comment[9]: TRACKTOTAL=12", "comment[10]: ISRC=GBAAA2400001", "type: 6 (PICTURE)",
                           "type: 3 (Cover (front))", "MIME type: image/png", "data length: 7"}) {
    EXPECT_NE(list.find(want), std::string::npos) << want << "\n" << list;
  }
  // flac --test decodes the whole stream without writing any audio out, so the added blocks are
  // tried in front of real frames.
  run_tool("flac --test -s " + tarvik::test::quoted(path.string()));
}

TEST(TagsReadback, RiffInfoAndAiffTextByExiftool) {
  if (!have_tool("exiftool")) GTEST_SKIP() << "exiftool missing";
  TempDir dir;
  // exiftool reads INFO texts as Latin-1 and AIFF texts as Mac Roman, so
  // this title stays ASCII; the bytes are UTF-8 either way.
  tags::Tags t = everything();
  t.title = "Title";
  const fs::path wav = dir.path / "t.wav";
  const fs::path aiff = dir.path / "t.aiff";
  ASSERT_TRUE(write::write_codes_tagged(wav, write::Container::Wav, codes, false, t, 44100.0));
  ASSERT_TRUE(write::write_codes_tagged(aiff, write::Container::Aiff, codes, true, t, 44100.0));
  const std::string w = run_tool("exiftool -s -RIFF:all " + tarvik::test::quoted(wav.string()));
  // The spaces are exiftool's column padding and must match exactly. Track, label, catalogue and
  // ISRC share the one comment, while the album has a field of its own and so is not repeated
  // there.
  for (const char* want : {"Title                           : Title", "Artist                          : Artist",
                           "Product                         : Album", "DateCreated                     : 2024",
                           "Genre                           : Rock",
                           "Comment                         : track: 3 of 12; label: Label; catalogue: CAT-1; ISRC: "
                           "GBAAA2400001"}) {
    EXPECT_NE(w.find(want), std::string::npos) << want << "\n" << w;
  }
  const std::string a = run_tool("exiftool -s -AIFF:all " + tarvik::test::quoted(aiff.string()));
  // Album, year and genre join the annotation here, because only the title and the artist get
  // chunks of their own.
  for (const char* want : {"Name                            : Title", "Author                          : Artist",
                           "Annotation                      : album: Album; track: 3 of 12; label: Label; catalogue: "
                           "CAT-1; ISRC: GBAAA2400001; year: 2024; genre: Rock"}) {
    EXPECT_NE(a.find(want), std::string::npos) << want << "\n" << a;
  }
  // The files are still whole audio files to a decoder.
  run_tool("sox " + tarvik::test::quoted(wav.string()) + " -n stat");
  run_tool("sox " + tarvik::test::quoted(aiff.string()) + " -n stat");
}
