#pragma once
// The metadata exported files carry, and the exact bytes each delivered
// format stores it as: an ID3v2.4 tag (MP3), VORBIS_COMMENT and PICTURE
// block bodies (FLAC), a RIFF LIST/INFO chunk (WAV) and the NAME, AUTH and
// ANNO chunks (AIFF). Pure functions from values to bytes.
//
// Every text is used trimmed of Unicode white space at both ends; a text that
// is absent or empty after trimming counts as absent and is written nowhere.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/core/error.hpp"

namespace tarvik::io::tags {

using Bytes = std::vector<std::uint8_t>;

// A cover image: its MIME type as read ("image/jpeg" or "image/png") and the
// whole image file.
struct Cover {
  std::string mime;
  Bytes data;

  // The extension of the image written beside the audio: "jpg" for
  // image/jpeg and image/jpg, "png" for image/png (ASCII case ignored);
  // any other type is refused with a sentence naming it.
  core::Result<std::string_view> extension() const;
};

// The position of a track in its release.
struct TrackPosition {
  std::uint32_t number = 0;
  std::uint32_t total = 0;
  bool operator==(const TrackPosition&) const = default;
};

struct Tags {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::string> year;
  std::optional<std::string> genre;
  std::optional<std::string> label;
  std::optional<std::string> catalogue;
  std::optional<std::string> isrc;
  std::optional<Cover> cover;
  std::optional<TrackPosition> track;

  // True when every text is absent after trimming and there is no track
  // position and no cover.
  bool is_empty() const;

  // The summary line: "album: {}" (only with `with_album`), "track: {} of
  // {}", "label: {}", "catalogue: {}", "ISRC: {}", the present ones joined
  // with "; "; absent when none is present.
  std::optional<std::string> folded(bool with_album) const;
};

// The complete ID3v2.4 tag (header and frames, no padding); empty when there
// is nothing to write.
Bytes id3v2_tag(const Tags& tags);

// The ID3 tag followed by the MP3 bytes unchanged.
Bytes with_id3(std::span<const std::uint8_t> mp3, const Tags& tags);

// One FLAC metadata block: its type (4 VORBIS_COMMENT, 6 PICTURE) and body.
struct FlacBlock {
  std::uint8_t type = 0;
  Bytes body;
  bool operator==(const FlacBlock&) const = default;
};

// The VORBIS_COMMENT block when it has a comment, then the PICTURE block when
// there is a cover; possibly none.
std::vector<FlacBlock> flac_blocks(const Tags& tags);

// The VORBIS_COMMENT body (vendor "TARVIK"); empty without a comment.
Bytes vorbis_comment_block(const Tags& tags);

// The PICTURE body of a front cover: 32 + MIME length + data length bytes.
Bytes flac_picture_block(const Cover& cover);

// A complete RIFF "LIST" chunk of type "INFO" (even length); empty when there
// is nothing to write.
Bytes riff_info_chunk(const Tags& tags);

// The NAME, AUTH and ANNO chunks one after the other; empty when there is
// nothing to write.
Bytes aiff_text_chunks(const Tags& tags);

}  // namespace tarvik::io::tags
