// Choosing the container, adding the tags, and appending chunks to an IFF
// file already written.
#include "checks.hpp"
#include "file.hpp"
#include "tarvik/io/replace.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::io::write {

using core::display_path;
using core::text::format;

core::Result<void> write_codes(const std::filesystem::path& path, Container container, Codes codes, bool hi,
                               double rate) {
  switch (container) {
    case Container::Wav:
      return detail::write_wav_codes(path, codes, hi, rate);
    case Container::Aiff:
      return write_aiff_codes(path, codes, hi, rate);
    case Container::Flac:
      return write_flac_codes_with_blocks(path, codes, hi, {}, rate);
  }
  throw std::logic_error("unknown container");
}

core::Result<void> write_codes_tagged(const std::filesystem::path& path, Container container, Codes codes, bool hi,
                                      const std::optional<tags::Tags>& tags, double rate) {
  if (!tags || tags->is_empty()) return write_codes(path, container, codes, hi, rate);
  // The tags go into the file before it takes its name, so that the name
  // only ever holds a whole, tagged master (a kill or a full disk between
  // audio and tags once left an untagged one).
  switch (container) {
    case Container::Wav: {
      const auto chunks = tags::riff_info_chunk(*tags);
      auto file = detail::wav_file(path, codes, hi, rate, chunks.size() + 1);
      if (!file) return core::fail(std::move(file.error()));
      if (auto added = detail::add_iff_chunks(path, *file, chunks, false); !added) return added;
      return detail::place_wav(path, *file);
    }
    case Container::Aiff: {
      const auto chunks = tags::aiff_text_chunks(*tags);
      auto file = detail::aiff_file(path, codes, hi, rate, chunks.size() + 1);
      if (!file) return core::fail(std::move(file.error()));
      if (auto added = detail::add_iff_chunks(path, *file, chunks, true); !added) return added;
      return detail::place_aiff(path, *file);
    }
    case Container::Flac: {
      const auto blocks = tags::flac_blocks(*tags);
      return write_flac_codes_with_blocks(path, codes, hi, blocks, rate);
    }
  }
  throw std::logic_error("unknown container");
}

core::Result<void> detail::add_iff_chunks(const std::filesystem::path& path, std::vector<std::uint8_t>& file,
                                          std::span<const std::uint8_t> chunks, bool big_endian) {
  if (chunks.empty()) return {};
  if (file.size() <= 11) {
    return core::fail(format("cannot tag {}: {} bytes is not a container", display_path(path), file.size()));
  }
  const std::uint64_t size = file.size() + file.size() % 2 + chunks.size() - 8;
  if (size > 0xFFFFFFFFull) {
    return core::fail(
        format("cannot tag {}: {} bytes is more than the container's size field can name", display_path(path), size));
  }
  if (file.size() % 2 == 1) file.push_back(0x00);
  file.insert(file.end(), chunks.begin(), chunks.end());
  for (int k = 0; k < 4; ++k) {
    const int shift = big_endian ? 8 * (3 - k) : 8 * k;
    file[4 + k] = static_cast<std::uint8_t>(size >> shift);
  }
  return {};
}

core::Result<void> append_iff_chunks(const std::filesystem::path& path, std::span<const std::uint8_t> chunks,
                                     bool big_endian) {
  if (chunks.empty()) return {};
  auto read = detail::read_file(path);
  if (read.failure) return core::fail(format("cannot re-read {}: {}", display_path(path), *read.failure));
  if (auto added = detail::add_iff_chunks(path, read.bytes, chunks, big_endian); !added) return added;
  // The tagged file replaces the untagged one only when wholly written.
  if (auto failure = io::replace_file(path, read.bytes)) return core::fail(detail::cannot_write(path, failure->reason()));
  return {};
}

}  // namespace tarvik::io::write
