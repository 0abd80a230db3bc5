#pragma once
// The quick look at a file being added: can it become a track? Reads at most
// two 12-byte heads, never decodes, never blocks on a FIFO or device.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvik::app::engine {

// What the first bytes hold. Only the first three are readable.
enum class ContentKind : std::uint8_t { wav = 0, aiff = 1, flac = 2, mp3 = 3 };

// Why a file cannot be added: the short words the track list shows, and the
// facts behind them for the log.
struct Flag {
  std::string words;
  std::string detail;
};

// Why an MP3 cannot be a track, in the words the track list shows.
inline constexpr std::string_view mp3_words = "an MP3 file: Halvane reads WAV, AIFF and FLAC";

// The readable kind of the file's content, or why it cannot be a track.
std::variant<ContentKind, Flag> probe(const std::filesystem::path& path);

// The kinds the path's extension admits ("wav": WAV; "aif", "aiff", "aifc",
// "flac": AIFF and FLAC), or none for any other or no extension.
std::optional<std::vector<ContentKind>> reads_under(const std::filesystem::path& path);

// True when reads_under admits something.
bool reads_extension(const std::filesystem::path& path);

// "wav", "aif", "aiff", "aifc", "flac".
const std::vector<std::string>& read_extensions();

}  // namespace tarvik::app::engine
