// The FLAC VORBIS_COMMENT and PICTURE block bodies.
#include "fields.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::io::tags {

using detail::append;
using detail::put_u32_be;
using detail::put_u32_le;
using detail::some;

// Returns an empty body when no field has text and no track is set, which flac_blocks takes as no
// block at all. The lengths here are little-endian, unlike those of the picture block.
Bytes vorbis_comment_block(const Tags& tags) {
  std::vector<std::string> comments;
  // An absent value adds no comment, so the list's size is the count written below.
  auto vorbis_field = [&](std::string_view name, const std::optional<std::string>& value) {
    if (value) comments.push_back(std::string(name) + "=" + *value);
  };
  vorbis_field("TITLE", some(tags.title));
  vorbis_field("ARTIST", some(tags.artist));
  vorbis_field("ALBUM", some(tags.album));
  vorbis_field("ALBUMARTIST", some(tags.album_artist));
  vorbis_field("DATE", some(tags.year));
  vorbis_field("GENRE", some(tags.genre));
  vorbis_field("LABEL", some(tags.label));
  vorbis_field("CATALOGNUMBER", some(tags.catalogue));
  if (tags.track) {
    vorbis_field("TRACKNUMBER", core::text::format("{}", tags.track->number));
    vorbis_field("TRACKTOTAL", core::text::format("{}", tags.track->total));
  }
  vorbis_field("ISRC", some(tags.isrc));
  if (comments.empty()) return {};

  constexpr std::string_view vendor = "TARVIK";
  Bytes body;
  put_u32_le(body, vendor.size());
  append(body, vendor);
  put_u32_le(body, comments.size());
  for (const auto& comment : comments) {
    // The length covers the name, the equals sign and the text in bytes: "TITLE=A" gives 07 00 00
    // 00.
    put_u32_le(body, comment.size());
    append(body, comment);
  }
  // No framing bit closes the body, since FLAC leaves out the one Vorbis uses elsewhere.
  return body;
}

Bytes flac_picture_block(const Cover& cover) {
  Bytes body;
  // Eight 4-byte fields make up the 32 bytes beside the MIME type and the image.
  body.reserve(32 + cover.mime.size() + cover.data.size());
  put_u32_be(body, 3);  // front cover
  put_u32_be(body, cover.mime.size());
  append(body, cover.mime);
  put_u32_be(body, 0);  // description length
  // The image is not decoded here, so its dimensions and colour fields stay zero.
  put_u32_be(body, 0);  // width
  put_u32_be(body, 0);  // height
  put_u32_be(body, 0);  // colour depth
  put_u32_be(body, 0);  // number of colours
  put_u32_be(body, cover.data.size());
  append(body, cover.data);
  return body;
}

std::vector<FlacBlock> flac_blocks(const Tags& tags) {
  std::vector<FlacBlock> blocks;
  if (Bytes comments = vorbis_comment_block(tags); !comments.empty()) blocks.push_back({4, std::move(comments)});
  if (tags.cover) blocks.push_back({6, flac_picture_block(*tags.cover)});
  return blocks;
}

}  // namespace tarvik::io::tags
