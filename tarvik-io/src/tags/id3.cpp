// The ID3v2.4 tag written in front of an MP3 stream.
#include <stdexcept>

#include "fields.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::io::tags {

using detail::append;
using detail::some;

namespace {

// ID3v2.4 sizes: four bytes of seven bits each, most significant first.
void put_synchsafe(Bytes& out, std::size_t size) {
  if (size >= (std::size_t{1} << 28)) throw std::length_error("an ID3 size does not fit 28 bits");
  // 300 is 2 * 128 + 44 and gives 00 00 02 2C. The clear top bit of each byte keeps a size from
  // looking like MPEG sync.
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
}

// The id must be four bytes long. The size counts the body alone, not the ten-byte header of id,
// size and two flag bytes.
void id3_frame(Bytes& out, std::string_view id, const Bytes& body) {
  append(out, id);
  put_synchsafe(out, body.size());
  out.push_back(0x00);
  out.push_back(0x00);
  append(out, body);
}

// A text frame: encoding byte 0x03 (UTF-8), the text, no terminator.
void id3_text(Bytes& out, std::string_view id, const std::optional<std::string>& text) {
  if (!text) return;
  Bytes body{0x03};
  append(body, *text);
  id3_frame(out, id, body);
}

}  // namespace

Bytes id3v2_tag(const Tags& tags) {
  if (tags.is_empty()) return {};
  Bytes frames;
  id3_text(frames, "TIT2", some(tags.title));
  id3_text(frames, "TPE1", some(tags.artist));
  id3_text(frames, "TALB", some(tags.album));
  id3_text(frames, "TPE2", some(tags.album_artist));
  id3_text(frames, "TDRC", some(tags.year));
  id3_text(frames, "TCON", some(tags.genre));
  id3_text(frames, "TPUB", some(tags.label));
  if (tags.track) id3_text(frames, "TRCK", core::text::format("{}/{}", tags.track->number, tags.track->total));
  id3_text(frames, "TSRC", some(tags.isrc));
  if (auto catalogue = some(tags.catalogue)) {
    // The zero byte after the description tells a reader where the value starts.
    Bytes body{0x03};
    append(body, "CATALOGNUMBER");
    body.push_back(0x00);
    append(body, *catalogue);
    id3_frame(frames, "TXXX", body);
  }
  if (tags.cover) {
    // The image carries no length of its own: it runs from the zero that ends the description to
    // the end of the frame.
    Bytes body{0x03};
    append(body, tags.cover->mime);
    body.push_back(0x00);
    body.push_back(0x03);  // front cover
    body.push_back(0x00);  // empty description
    append(body, tags.cover->data);
    id3_frame(frames, "APIC", body);
  }
  if (frames.empty()) return {};
  Bytes tag{'I', 'D', '3', 0x04, 0x00, 0x00};
  // The size leaves out the tag's own ten bytes: a lone title of one ASCII letter makes a 12-byte
  // frame, so 12 is written and the tag takes 22.
  put_synchsafe(tag, frames.size());
  append(tag, frames);
  return tag;
}

// The stream follows the tag unchanged; with empty tags the result is a plain copy of it.
Bytes with_id3(std::span<const std::uint8_t> mp3, const Tags& tags) {
  Bytes out = id3v2_tag(tags);
  out.insert(out.end(), mp3.begin(), mp3.end());
  return out;
}

}  // namespace tarvik::io::tags
