// Choosing the container, adding the tags, and appending chunks to an IFF
// file already written.
#include "checks.hpp"
#include "file.hpp"
#include "samples.hpp"
#include "tarvik/io/replace.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::io::write {

using core::display_path;
using core::text::format;

namespace {

// One master in its container from the checked codes, with its tags (none
// when absent or empty).
core::Result<void> write_checked(const std::filesystem::path& path, Container container,
                                 const detail::Opened& opened, std::size_t channels, const detail::NextPiece& next,
                                 bool hi, const std::optional<tags::Tags>& tags, double rate) {
  const bool tagged = tags && !tags->is_empty();
  // The tags go into the file before it takes its name, so that the name
  // only ever holds a whole, tagged master (a kill or a full disk between
  // audio and tags once left an untagged one): head, samples and tag chunks
  // are written one after another to the sibling, renamed once.
  switch (container) {
    case Container::Wav: {
      const auto chunks = tagged ? tags::riff_info_chunk(*tags) : std::vector<std::uint8_t>{};
      return detail::write_wav(path, opened, channels, next, hi, rate, chunks);
    }
    case Container::Aiff: {
      const auto chunks = tagged ? tags::aiff_text_chunks(*tags) : std::vector<std::uint8_t>{};
      return detail::write_aiff(path, opened, channels, next, hi, chunks);
    }
    case Container::Flac: {
      const auto blocks = tagged ? tags::flac_blocks(*tags) : std::vector<tags::FlacBlock>{};
      return detail::write_flac(path, opened, channels, next, hi, blocks);
    }
  }
  throw std::logic_error("unknown container");
}

}  // namespace

core::Result<void> write_codes(const std::filesystem::path& path, Container container, Codes codes, bool hi,
                               double rate) {
  return write_codes_tagged(path, container, codes, hi, std::nullopt, rate);
}

core::Result<void> write_codes_tagged(const std::filesystem::path& path, Container container, Codes codes, bool hi,
                                      const std::optional<tags::Tags>& tags, double rate) {
  const auto opened = detail::open_checks(path, codes, hi, rate);
  if (!opened) return core::fail(opened.error());
  return write_checked(path, container, *opened, codes.size(), detail::whole_pieces(codes), hi, tags, rate);
}

core::Result<void> write_stream_tagged(const std::filesystem::path& path, Container container,
                                       const CodeStream& codes, bool hi, const std::optional<tags::Tags>& tags,
                                       double rate) {
  const auto opened = detail::open_stream_checks(path, codes, rate);
  if (!opened) return core::fail(opened.error());
  return write_checked(path, container, *opened, codes.channels, detail::stream_pieces(codes, hi), hi, tags, rate);
}

core::Result<std::uint64_t> detail::tagged_size(const std::filesystem::path& path, std::uint64_t size, bool pad,
                                                std::span<const std::uint8_t> chunks) {
  if (chunks.empty()) return size;
  const std::uint64_t tagged = size + (pad ? 1 : 0) + chunks.size();
  if (tagged > 0xFFFFFFFFull) {
    return core::fail(format("cannot tag {}: {} bytes is more than the container's size field can name",
                             display_path(path), tagged));
  }
  return tagged;
}

Produce detail::iff_pieces(const IffHead& head, const NextPiece& next, std::size_t channels, bool hi,
                           bool big_endian, std::span<const std::uint8_t> chunks) {
  return [&head, &next, channels, hi, big_endian, chunks](const Put& put) {
    if (!put(head.bytes)) return;
    put_samples(put, next, channels, head.frames, hi, big_endian);
    // A chunk starts on an even byte: the samples' pad byte, when there is
    // one, goes before the tags (an AIFF's always, a WAV's only before tags).
    static constexpr std::uint8_t zero[1] = {0};
    const bool pad_now = big_endian ? head.pad : head.pad && !chunks.empty();
    if (pad_now && !put(Bytes(zero, 1))) return;
    if (!chunks.empty()) put(chunks);
  };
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
