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
  switch (container) {
    case Container::Wav: {
      if (auto written = detail::write_wav_codes(path, codes, hi, rate); !written) return written;
      return append_iff_chunks(path, tags::riff_info_chunk(*tags), false);
    }
    case Container::Aiff: {
      if (auto written = write_aiff_codes(path, codes, hi, rate); !written) return written;
      return append_iff_chunks(path, tags::aiff_text_chunks(*tags), true);
    }
    case Container::Flac: {
      const auto blocks = tags::flac_blocks(*tags);
      return write_flac_codes_with_blocks(path, codes, hi, blocks, rate);
    }
  }
  throw std::logic_error("unknown container");
}

core::Result<void> append_iff_chunks(const std::filesystem::path& path, std::span<const std::uint8_t> chunks,
                                     bool big_endian) {
  if (chunks.empty()) return {};
  auto read = detail::read_file(path);
  if (read.failure) return core::fail(format("cannot re-read {}: {}", display_path(path), *read.failure));
  std::vector<std::uint8_t>& file = read.bytes;
  if (file.size() <= 11) {
    return core::fail(format("cannot tag {}: {} bytes is not a container", display_path(path), file.size()));
  }
  if (file.size() % 2 == 1) file.push_back(0x00);
  file.insert(file.end(), chunks.begin(), chunks.end());
  const std::uint64_t size = file.size() - 8;
  if (size > 0xFFFFFFFFull) {
    return core::fail(
        format("cannot tag {}: {} bytes is more than the container's size field can name", display_path(path), size));
  }
  for (int k = 0; k < 4; ++k) {
    const int shift = big_endian ? 8 * (3 - k) : 8 * k;
    file[4 + k] = static_cast<std::uint8_t>(size >> shift);
  }
  // The tagged file replaces the untagged one only when wholly written.
  if (auto failure = io::replace_file(path, file)) return core::fail(detail::cannot_write(path, failure->reason()));
  return {};
}

}  // namespace tarvik::io::write
