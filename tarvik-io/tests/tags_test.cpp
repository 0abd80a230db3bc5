// Tag byte forms against hand-written golden bytes.
#include "tarvik/io/tags.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvik::io::tags {
namespace {

// No terminating zero is copied, so the expected bytes below spell out each terminator and pad as
// {0}.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Lets text and raw numbers be mixed in one expected value, in the order they stand in the file.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Short values keep the sizes countable by hand. There is no cover; a test that wants one adds it.
Tags full() {
  Tags t;
  t.title = "T";
  t.artist = "Ar";
  t.album = "A";
  t.album_artist = "AA";
  t.year = "2024";
  t.genre = "Rock";
  t.label = "L";
  t.catalogue = "C";
  t.isrc = "I";
  t.track = TrackPosition{1, 9};
  return t;
}

}  // namespace

TEST(Tags, IsrcBetweenBlanksGivesOnlyIsrcEverywhere) {
  Tags t;
  t.isrc = "  ABC123  ";
  EXPECT_FALSE(t.is_empty());
  // The frame size 7 is one text encoding byte (3, UTF-8) plus six characters. The tag size 17
  // adds the ten-byte frame header but not the tag's own ten bytes.
  const Bytes frame = cat({bytes("TSRC"), {0, 0, 0, 7, 0, 0, 0x03}, bytes("ABC123")});
  EXPECT_EQ(id3v2_tag(t), cat({bytes("ID3"), {4, 0, 0, 0, 0, 0, 17}, frame}));
  // Lengths are little-endian here: vendor 6, one comment, then 11 for "ISRC=ABC123". Nothing
  // follows the last comment, since FLAC leaves out the framing bit that Ogg Vorbis has.
  EXPECT_EQ(vorbis_comment_block(t),
            cat({{6, 0, 0, 0}, bytes("TARVIK"), {1, 0, 0, 0}, {11, 0, 0, 0}, bytes("ISRC=ABC123")}));
  // "ISRC: ABC123" is 12 bytes: size 13, odd, so one pad byte follows.
  EXPECT_EQ(
      riff_info_chunk(t),
      cat({bytes("LIST"), {26, 0, 0, 0}, bytes("INFO"), bytes("ICMT"), {13, 0, 0, 0}, bytes("ISRC: ABC123"), {0, 0}}));
  // The AIFF size is big-endian and counts the text alone, with no terminator; 12 is even, so no
  // pad follows.
  EXPECT_EQ(aiff_text_chunks(t), cat({bytes("ANNO"), {0, 0, 0, 12}, bytes("ISRC: ABC123")}));
}

TEST(Tags, BlankTagsAreEmptyEverywhere) {
  Tags t;
  t.title = " \t";
  t.artist = "\u3000";  // ideographic space is white space too
  t.album = "";
  EXPECT_TRUE(t.is_empty());
  const Bytes mp3{0xFF, 0xFB, 0x90, 0x00};
  // The audio comes back byte for byte: tags with nothing to say do not leave an empty ID3 header
  // in front of it.
  EXPECT_EQ(with_id3(mp3, t), mp3);
  EXPECT_TRUE(id3v2_tag(t).empty());
  EXPECT_TRUE(vorbis_comment_block(t).empty());
  EXPECT_TRUE(flac_blocks(t).empty());
  EXPECT_TRUE(riff_info_chunk(t).empty());
  EXPECT_TRUE(aiff_text_chunks(t).empty());
  // No value at all, not an empty string.
  EXPECT_FALSE(t.folded(true).has_value());
}

TEST(Tags, AlbumArtistOnlyReachesId3AndVorbis) {
  Tags t;
  t.album_artist = "AA";
  EXPECT_EQ(id3v2_tag(t),
            cat({bytes("ID3"), {4, 0, 0, 0, 0, 0, 13}, bytes("TPE2"), {0, 0, 0, 3, 0, 0, 3}, bytes("AA")}));
  EXPECT_EQ(vorbis_comment_block(t),
            cat({{6, 0, 0, 0}, bytes("TARVIK"), {1, 0, 0, 0}, {14, 0, 0, 0}, bytes("ALBUMARTIST=AA")}));
  // The album artist is not part of the folded text either, so the whole chunk is absent rather
  // than an empty LIST.
  EXPECT_TRUE(riff_info_chunk(t).empty());
  EXPECT_TRUE(aiff_text_chunks(t).empty());
}

TEST(Tags, CoverOnlyGivesApicAndPictureOnly) {
  Tags t;
  t.cover = Cover{"image/PNG", {1, 2, 3}};
  EXPECT_FALSE(t.is_empty());
  // 16 is the encoding byte, nine characters of MIME type and their zero, the picture type 3, the
  // zero ending an empty description, and three bytes of data. The MIME type is written in the
  // case it was given.
  const Bytes apic = cat({bytes("APIC"), {0, 0, 0, 16, 0, 0, 3}, bytes("image/PNG"), {0, 3, 0, 1, 2, 3}});
  EXPECT_EQ(id3v2_tag(t), cat({bytes("ID3"), {4, 0, 0, 0, 0, 0, 26}, apic}));
  // After the MIME type come five zero fields of four bytes (description length, width, height,
  // depth, colours), then the data length 3 and the data.
  const Bytes picture = cat({{0, 0, 0, 3, 0, 0, 0, 9}, bytes("image/PNG"), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3}});
  // Checks the hand-written bytes themselves: eight four-byte fields, the MIME type and the data.
  EXPECT_EQ(picture.size(), 32u + 9 + 3);
  // With no text there is no comment block (type 4), only the picture (type 6).
  EXPECT_EQ(flac_blocks(t), (std::vector<FlacBlock>{{6, picture}}));
  EXPECT_TRUE(riff_info_chunk(t).empty());
  EXPECT_TRUE(aiff_text_chunks(t).empty());
}

TEST(Tags, InfoAndAiffPadding) {
  struct Case {
    std::string title;
    Bytes info;
    Bytes aiff;
  };
  // The two formats pad opposite titles. INFO counts a terminating zero, so "Fives" is 6 and even,
  // while "Four" is 5 and takes a pad. AIFF has no terminator, so "Fives" is 5 and takes the pad,
  // while "Four" needs none. The pad is never counted in the chunk's own size.
  const Case cases[] = {
      {"Fives", cat({bytes("INAM"), {6, 0, 0, 0}, bytes("Fives"), {0}}),
       cat({bytes("NAME"), {0, 0, 0, 5}, bytes("Fives"), {0}})},
      {"Four", cat({bytes("INAM"), {5, 0, 0, 0}, bytes("Four"), {0, 0}}),
       cat({bytes("NAME"), {0, 0, 0, 4}, bytes("Four")})},
  };
  for (const auto& c : cases) {
    Tags t;
    t.title = c.title;
    const Bytes list = riff_info_chunk(t);
    // The LIST size does count the inner pad: 4 for "INFO" plus 14 for either title's chunk gives
    // 18, which fits the single byte written below.
    const std::uint32_t body = static_cast<std::uint32_t>(4 + c.info.size());
    EXPECT_EQ(list, cat({bytes("LIST"), {static_cast<std::uint8_t>(body), 0, 0, 0}, bytes("INFO"), c.info})) << c.title;
    EXPECT_EQ(list.size() % 2, 0u);
    EXPECT_EQ(aiff_text_chunks(t), c.aiff) << c.title;
  }
}

TEST(Tags, TrackPositionInEveryForm) {
  Tags t;
  t.track = TrackPosition{3, 12};
  EXPECT_EQ(id3v2_tag(t),
            cat({bytes("ID3"), {4, 0, 0, 0, 0, 0, 15}, bytes("TRCK"), {0, 0, 0, 5, 0, 0, 3}, bytes("3/12")}));
  // Vorbis has no "3/12" form, so the position becomes two comments, each 13 bytes long.
  EXPECT_EQ(vorbis_comment_block(t), cat({{6, 0, 0, 0},
                                          bytes("TARVIK"),
                                          {2, 0, 0, 0},
                                          {13, 0, 0, 0},
                                          bytes("TRACKNUMBER=3"),
                                          {13, 0, 0, 0},
                                          bytes("TRACKTOTAL=12")}));
  EXPECT_EQ(t.folded(false), "track: 3 of 12");
  EXPECT_EQ(aiff_text_chunks(t), cat({bytes("ANNO"), {0, 0, 0, 14}, bytes("track: 3 of 12")}));
}

TEST(Tags, Id3SizeIsSynchsafe) {
  // One TIT2 frame of 10 + 1 + 189 bytes totals 200: 0x00 0x00 0x01 0x48.
  Tags t;
  // The length is chosen so that both sizes pass 127, where a synchsafe number (seven bits a byte)
  // starts to differ from a plain one: 200 is 1 × 128 + 72.
  t.title = std::string(189, 'x');
  const Bytes tag = id3v2_tag(t);
  ASSERT_EQ(tag.size(), 210u);
  EXPECT_EQ(Bytes(tag.begin() + 6, tag.begin() + 10), (Bytes{0x00, 0x00, 0x01, 0x48}));
  // The frame's own size, 190, is synchsafe too: 0x01 0x3E.
  EXPECT_EQ(Bytes(tag.begin() + 14, tag.begin() + 18), (Bytes{0x00, 0x00, 0x01, 0x3E}));
}

TEST(Tags, FullTagsFrameOrderAndSummaries) {
  Tags t = full();
  t.cover = Cover{"image/jpeg", {0xFF, 0xD8}};
  const Bytes tag = id3v2_tag(t);
  std::vector<std::string> ids;
  // Walks from frame to frame, starting after the ten-byte tag header and joining each size from
  // seven-bit parts. A wrong size would land the next step inside a frame and spoil the IDs that
  // follow.
  for (std::size_t at = 10; at < tag.size();) {
    ids.emplace_back(tag.begin() + at, tag.begin() + at + 4);
    const std::size_t size = (tag[at + 4] << 21) | (tag[at + 5] << 14) | (tag[at + 6] << 7) | tag[at + 7];
    at += 10 + size;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"TIT2", "TPE1", "TALB", "TPE2", "TDRC", "TCON", "TPUB", "TRCK", "TSRC",
                                           "TXXX", "APIC"}));
  // The flag decides only whether the album is named; title, artist, year and genre are in neither
  // form.
  EXPECT_EQ(t.folded(true), "album: A; track: 1 of 9; label: L; catalogue: C; ISRC: I");
  EXPECT_EQ(t.folded(false), "track: 1 of 9; label: L; catalogue: C; ISRC: I");
  const std::string anno = "album: A; track: 1 of 9; label: L; catalogue: C; ISRC: I; year: 2024; genre: Rock";
  // "T" and the 81-byte annotation are odd and take a pad; "Ar" is even and takes none.
  EXPECT_EQ(aiff_text_chunks(t), cat({bytes("NAME"),
                                      {0, 0, 0, 1},
                                      bytes("T"),
                                      {0},
                                      bytes("AUTH"),
                                      {0, 0, 0, 2},
                                      bytes("Ar"),
                                      bytes("ANNO"),
                                      {0, 0, 0, static_cast<std::uint8_t>(anno.size())},
                                      bytes(anno),
                                      {0}}));
  const auto blocks = flac_blocks(t);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].type, 4);
  EXPECT_EQ(blocks[1].type, 6);
}

TEST(Tags, CoverExtension) {
  struct Case {
    std::string mime;
    std::string expected;
  };
  // The type is matched whatever its case, and the refusal names it in lower case, so both
  // spellings of webp give the same sentence.
  const Case cases[] = {
      {"IMAGE/JPEG", "jpg"},
      {"image/jpg", "jpg"},
      {"Image/PNG", "png"},
      {"image/webp", "image/webp is not an image type this can write beside the audio; use JPEG or PNG"},
      {"Image/WEBP", "image/webp is not an image type this can write beside the audio; use JPEG or PNG"},
  };
  for (const auto& c : cases) {
    const auto ext = Cover{c.mime, {}}.extension();
    // Folds the extension and the error into one string, so that a single column of the table
    // serves both outcomes.
    EXPECT_EQ(ext ? std::string(*ext) : ext.error(), c.expected) << c.mime;
  }
}

}  // namespace tarvik::io::tags
