/*
 * Turns the words of an export request into typed values and decides the name of a cover picture
 * written beside the audio files. The two parsers fail with a message quoting the text they did
 * not recognise, while the naming function treats having nothing to write as an ordinary empty
 * result.
 */
#include "tarvik/app/engine/export_request.hpp"

#include <algorithm>

#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::engine {

using core::text::format;

core::Result<engine::Row> parse_row(std::string_view text) {
  if (const auto row = engine::find_row(text, engine::row_table())) return *row;
  return core::fail(format("unknown row `{}`", core::utf8_lossy(text)));
}

core::Result<io::write::Container> parse_container(std::string_view text) {
  // The match is exact and case-sensitive, so "WAV" or ".wav" falls through to the error.
  if (text == "wav") return io::write::Container::Wav;
  if (text == "aiff") return io::write::Container::Aiff;
  if (text == "flac") return io::write::Container::Flac;
  return core::fail(format("unknown container `{}`", core::utf8_lossy(text)));
}

std::optional<std::string> written_cover_name(const std::optional<io::tags::Cover>& cover, std::string_view base,
                                              const std::vector<io::write::Container>& containers) {
  if (!cover) return std::nullopt;
  // One container other than FLAC is enough: {Flac} gives no name, {Flac, Wav} does. An empty list
  // gives none either, as any_of over nothing is false.
  const bool beside = std::any_of(containers.begin(), containers.end(),
                                  [](io::write::Container c) { return c != io::write::Container::Flac; });
  if (!beside) return std::nullopt;
  const auto extension = cover->extension();
  if (!extension) return std::nullopt;
  return format("{}.{}", base, *extension);
}

}  // namespace tarvik::app::engine
