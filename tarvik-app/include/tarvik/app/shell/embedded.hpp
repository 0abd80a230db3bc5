#pragma once
// Files compiled into the executable, each one Brotli stream, looked up by
// key ("/index.html"). Tables are generated at build time by
// tarvik_embed_assets (see tarvik_embed in tarvik-app/CMakeLists.txt).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarvik/app/shell/config.hpp"

namespace tarvik::app::shell {

struct EmbeddedFile {
  std::string_view key;
  std::span<const unsigned char> brotli;
  std::size_t size;  // bytes once decompressed
};

// The file's bytes; none when the stream is damaged.
std::optional<std::string> inflate(const EmbeddedFile& file);

// The entry under `key`, none when the table has no such file.
const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> table, std::string_view key);

// A page lookup for the shell serving the table's files with their MIME type.
AssetLookup embedded_assets(std::span<const EmbeddedFile> table);

}  // namespace tarvik::app::shell
