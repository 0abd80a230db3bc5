// The text chunks of the two IFF containers: RIFF LIST/INFO for WAV, NAME,
// AUTH and ANNO for AIFF.
#include "fields.hpp"

namespace tarvik::io::tags {

using detail::append;
using detail::put_u32_be;
using detail::put_u32_le;
using detail::some;

namespace {

// One INFO sub-chunk: NUL-terminated text, padded to an even length.
void info_field(Bytes& out, std::string_view id, const std::optional<std::string>& text) {
  if (!text) return;
  append(out, id);
  put_u32_le(out, text->size() + 1);
  append(out, *text);
  out.push_back(0x00);
  if ((text->size() + 1) % 2 == 1) out.push_back(0x00);
}

// One big-endian AIFF chunk: the text without terminator, padded to even.
void iff_chunk(Bytes& out, std::string_view id, const std::string& text) {
  append(out, id);
  put_u32_be(out, text.size());
  append(out, text);
  if (text.size() % 2 == 1) out.push_back(0x00);
}

}  // namespace

Bytes riff_info_chunk(const Tags& tags) {
  Bytes body;
  append(body, "INFO");
  info_field(body, "INAM", some(tags.title));
  info_field(body, "IART", some(tags.artist));
  info_field(body, "IPRD", some(tags.album));
  info_field(body, "ICRD", some(tags.year));
  info_field(body, "IGNR", some(tags.genre));
  info_field(body, "ICMT", tags.folded(false));
  if (body.size() == 4) return {};
  Bytes chunk;
  append(chunk, "LIST");
  put_u32_le(chunk, body.size());
  append(chunk, body);
  return chunk;
}

Bytes aiff_text_chunks(const Tags& tags) {
  Bytes out;
  if (auto title = some(tags.title)) iff_chunk(out, "NAME", *title);
  if (auto artist = some(tags.artist)) iff_chunk(out, "AUTH", *artist);
  std::vector<std::string> notes;
  if (auto summary = tags.folded(true)) notes.push_back(*summary);
  if (auto year = some(tags.year)) notes.push_back("year: " + *year);
  if (auto genre = some(tags.genre)) notes.push_back("genre: " + *genre);
  if (!notes.empty()) {
    std::string anno = notes[0];
    for (std::size_t k = 1; k < notes.size(); ++k) anno += "; " + notes[k];
    iff_chunk(out, "ANNO", anno);
  }
  return out;
}

}  // namespace tarvik::io::tags
