/*
 * Turns row and container words into engine values by exact, case-sensitive match; any other word,
 * the empty one included, comes back as an error that quotes it.
 */
#include "tarvik/app/export_args.hpp"

#include "tarvik/core/text.hpp"

namespace tarvik::app {

using core::text::format;

core::Result<engine::Row> parse_row(std::string_view label) {
  // The rate is in Hz; the two 44.1 rows differ only in the flag.
  if (label == "16-44.1") return engine::Row{44100.0, false};
  if (label == "24-44.1") return engine::Row{44100.0, true};
  if (label == "24-48") return engine::Row{48000.0, true};
  return std::unexpected(format("unknown row `{}`", label));
}

core::Result<io::write::Container> parse_container(std::string_view word) {
  using io::write::Container;
  if (word == "wav") return Container::Wav;
  if (word == "aiff") return Container::Aiff;
  if (word == "flac") return Container::Flac;
  return std::unexpected(format("unknown container `{}`", word));
}

}  // namespace tarvik::app
