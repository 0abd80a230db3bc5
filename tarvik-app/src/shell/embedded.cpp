/*
 * Serves files from a table of Brotli-compressed entries: a lookup finds the entry by exact key,
 * unpacks it whole and adds a MIME type derived from the key. Nothing is cached, so each request
 * unpacks again.
 */
#include "tarvik/app/shell/embedded.hpp"

#include <brotli/decode.h>

namespace tarvik::app::shell {

std::optional<std::string> inflate(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  std::size_t written = out.size();
  BrotliDecoderResult r = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &written,
                                                  reinterpret_cast<std::uint8_t*>(out.data()));
  // Output shorter than the recorded size counts as a failure, just like corrupt data.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || written != file.size) return std::nullopt;
  return out;
}

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> table, std::string_view key) {
  for (const EmbeddedFile& f : table) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

AssetLookup embedded_assets(std::span<const EmbeddedFile> table) {
  // Copies the span but not the entries, so the table must outlive this function.
  return [table](std::string_view key) -> std::optional<Asset> {
    const EmbeddedFile* file = find_embedded(table, key);
    if (file == nullptr) return std::nullopt;
    auto bytes = inflate(*file);
    if (!bytes) return std::nullopt;
    return Asset{std::move(*bytes), mime_for(key)};
  };
}

}  // namespace tarvik::app::shell
