#pragma once
// Whole-file reads and the system's wording of its errors.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::io::write::detail {

// Reads a whole regular file; the reason on failure.
struct ReadResult {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> failure;
};
ReadResult read_file(const std::filesystem::path& path);

// The operating system's wording of an errno value.
std::string os_reason(int error);

}  // namespace tarvik::io::write::detail
