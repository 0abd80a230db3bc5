#include "tarvik/app/engine/read_failure.hpp"

#include <array>

#include "tarvik/core/path_text.hpp"

namespace tarvik::app::engine {

std::string read_failure_words(std::string_view sentence, const std::filesystem::path& path) {
  // Every occurrence in the sentence as given, left to right, no rescanning.
  const std::string shown = core::display_path(path);
  std::string text;
  if (shown.empty()) {
    text = sentence;
  } else {
    std::size_t from = 0;
    for (std::size_t at = sentence.find(shown); at != std::string_view::npos; at = sentence.find(shown, from)) {
      text.append(sentence.substr(from, at - from));
      from = at + shown.size();
    }
    text.append(sentence.substr(from));
  }
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto contains_any = [&](const auto& phrases) {
    for (const std::string_view p : phrases) {
      if (text.find(p) != std::string::npos) return true;
    }
    return false;
  };
  static constexpr std::array<std::string_view, 9> cut_short = {
      "(truncated?)",     "not all there",    "failed to read enough bytes", "failed to fill whole buffer",
      "unexpected end",   "end of stream",    "unexpected end of file",      "buffer underrun",
      "out of bounds"};
  // A FLAC whose frames are broken was read far enough to be known as
  // audio: its frames are damaged, whatever kind the decoder names.
  static constexpr std::array<std::string_view, 5> damaged_frames = {
      "lost frame sync", "bad frame header", "frame crc mismatch", "damaged frame", "a frame this decoder cannot parse"};
  static constexpr std::array<std::string_view, 8> not_audio = {
      "no riff tag", "no wave tag", "ill-formed", "is not a format tarvik reads", "no suitable format reader",
      "unsupported", "not a wave file", "malformed stream"};
  if (contains_any(cut_short) || contains_any(damaged_frames)) return "the file is damaged or cut short";
  if (contains_any(not_audio)) return "not an audio file";
  return "the file could not be read";
}

}  // namespace tarvik::app::engine
