// AIFF masters: FORM/AIFF with COMM and SSND, the rate as an 80-bit
// extended float, big-endian samples written a piece at a time after the
// head, then the tag chunks.
#include <bit>
#include <cstring>

#include "checks.hpp"
#include "file.hpp"
#include "tarvik/io/replace.hpp"
#include "samples.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::io::write {

using core::display_path;
using core::text::format;

namespace {

void put_be(std::uint8_t* at, std::uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) at[k] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - k)));
}

// A whole positive rate as an 80-bit extended float: exponent floor(log2)
// biased by 16383, the mantissa with its explicit leading one at bit 63.
void put_extended(std::uint8_t* at, std::uint32_t rate) {
  const int e = 31 - std::countl_zero(rate);
  put_be(at, static_cast<std::uint64_t>(e + 16383), 2);
  put_be(at + 2, static_cast<std::uint64_t>(rate) << (63 - e), 8);
}

}  // namespace

core::Result<detail::IffHead> detail::aiff_head(const std::filesystem::path& path, const Opened& opened,
                                                std::size_t channel_count, bool hi,
                                                std::span<const std::uint8_t> chunks) {
  const std::size_t frames = opened.frames;
  const std::uint32_t whole = opened.rate;
  const std::uint64_t channels = channel_count;
  if (channels > 32767 || frames > 4294967295ull) {
    return core::fail(format("cannot write {}: too many channels or frames for AIFF", display_path(path)));
  }
  const std::uint64_t bytes_per_sample = hi ? 3 : 2;
  const std::uint64_t sound_bytes = frames * channels * bytes_per_sample;
  const std::uint64_t ssnd_body = 8 + sound_bytes;
  const auto form = detail::aiff_form_size(path, frames, channels, hi);
  if (!form) return core::fail(form.error());
  // The FORM size already counts the SSND chunk's pad byte: the file is of
  // even length before any chunk is added.
  auto size = detail::tagged_size(path, *form, false, chunks);
  if (!size) return core::fail(size.error());

  IffHead head;
  head.frames = frames;
  head.pad = ssnd_body % 2 == 1;
  head.bytes.resize(54);
  std::uint8_t* h = head.bytes.data();
  std::memcpy(h, "FORM", 4);
  put_be(h + 4, *size, 4);
  std::memcpy(h + 8, "AIFFCOMM", 8);
  put_be(h + 16, 18, 4);
  put_be(h + 20, channels, 2);
  put_be(h + 22, frames, 4);
  put_be(h + 26, hi ? 24 : 16, 2);
  put_extended(h + 28, whole);
  std::memcpy(h + 38, "SSND", 4);
  put_be(h + 42, ssnd_body, 4);
  put_be(h + 46, 0, 4);  // offset
  put_be(h + 50, 0, 4);  // block size
  return head;
}

core::Result<void> detail::write_aiff(const std::filesystem::path& path, const Opened& opened, std::size_t channels,
                                      const NextPiece& next, bool hi, std::span<const std::uint8_t> chunks) {
  auto head = aiff_head(path, opened, channels, hi, chunks);
  if (!head) return core::fail(std::move(head.error()));
  if (auto failure = io::replace_file_from(path, detail::iff_pieces(*head, next, channels, hi, true, chunks)))
    return core::fail(detail::cannot_write(path, failure->reason()));
  return {};
}

core::Result<void> write_aiff_codes(const std::filesystem::path& path, Codes codes, bool hi, double rate) {
  return write_codes(path, Container::Aiff, codes, hi, rate);
}

}  // namespace tarvik::io::write
