#pragma once
// Whole-file writes through a sibling renamed into place.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvik::io::write::detail {

struct WriteFailure {
  // True when the bytes were all written and only closing or renaming
  // failed (a WAV names that "cannot finalise").
  bool at_finish = false;
  std::string reason;
};

// Writes the bytes to "<path>.new" and renames it over the path. On failure
// the sibling is removed and the path is left as it was.
std::optional<WriteFailure> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The same with the file's bytes given in parts, written one after another.
std::optional<WriteFailure> replace_file(const std::filesystem::path& path,
                                         std::initializer_list<std::span<const std::uint8_t>> parts);

// Reads a whole regular file; the reason on failure.
struct ReadResult {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> failure;
};
ReadResult read_file(const std::filesystem::path& path);

// The operating system's wording of an errno value.
std::string os_reason(int error);

}  // namespace tarvik::io::write::detail
