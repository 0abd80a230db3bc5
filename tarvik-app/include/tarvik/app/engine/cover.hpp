#pragma once
// The cover image read from disk, and its pixel size.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarvik/core/error.hpp"

namespace tarvik::app::engine {

// The largest cover accepted, in bytes (20 MiB).
inline constexpr std::uint64_t cover_limit_bytes = 20ull * 1024 * 1024;

struct CoverFile {
  std::string name;                // the file's name as displayed
  std::vector<std::uint8_t> bytes;  // the whole file
  std::string mime;                // "image/jpeg" or "image/png"
};

// Reads a JPEG or PNG cover of at most 20 MiB, never reading more than one
// byte past the limit. Failures name the cover by its file name.
core::Result<CoverFile> read_cover(const std::filesystem::path& path);

struct ImageSize {
  std::string kind;  // "PNG" or "JPEG"
  std::uint32_t width;
  std::uint32_t height;
};

// Pixel size from a PNG's IHDR or a JPEG's start-of-frame; none when the
// bytes do not show it.
std::optional<ImageSize> image_size(const std::vector<std::uint8_t>& bytes);

}  // namespace tarvik::app::engine
