/*
 * Tells the tag writers whether there is anything to write, folds the fields some containers have
 * no place for into one line, and maps a cover's MIME type to a file extension.
 */
#include "tarvik/io/tags.hpp"

#include <algorithm>

#include "fields.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::io::tags {

using detail::some;

core::Result<std::string_view> Cover::extension() const {
  std::string lower = mime;
  // Only ASCII letters are lowered, so the match does not depend on the locale.
  std::ranges::transform(lower, lower.begin(),
                         [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  if (lower == "image/jpeg" || lower == "image/jpg") return std::string_view("jpg");
  if (lower == "image/png") return std::string_view("png");
  return core::fail(
      core::text::format("{} is not an image type this can write beside the audio; use JPEG or PNG", lower));
}

bool Tags::is_empty() const {
  // Uses the same trimming as the writers, so a field of nothing but white space counts as absent.
  for (const auto* field : {&title, &artist, &album, &album_artist, &year, &genre, &label, &catalogue, &isrc}) {
    if (some(*field)) return false;
  }
  return !track && !cover;
}

// WAV passes false because its IPRD field already carries the album; a track alone gives "track: 3
// of 12".
std::optional<std::string> Tags::folded(bool with_album) const {
  std::vector<std::string> parts;
  if (with_album) {
    if (auto a = some(album)) parts.push_back("album: " + *a);
  }
  if (track) parts.push_back(core::text::format("track: {} of {}", track->number, track->total));
  if (auto l = some(label)) parts.push_back("label: " + *l);
  if (auto c = some(catalogue)) parts.push_back("catalogue: " + *c);
  if (auto i = some(isrc)) parts.push_back("ISRC: " + *i);
  if (parts.empty()) return std::nullopt;
  std::string line = parts[0];
  for (std::size_t k = 1; k < parts.size(); ++k) line += "; " + parts[k];
  return line;
}

}  // namespace tarvik::io::tags
