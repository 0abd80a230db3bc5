// AIFF masters, built whole in memory: FORM/AIFF with COMM and SSND, the
// rate as an 80-bit extended float, big-endian samples.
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

core::Result<std::vector<std::uint8_t>> detail::aiff_file(const std::filesystem::path& path, Codes codes, bool hi,
                                                          double rate, std::size_t room) {
  auto frames = check_codes(path, codes, hi, rate);
  if (!frames) return core::fail(frames.error());
  auto whole = detail::whole_rate(path, rate);
  if (!whole) return core::fail(whole.error());
  const std::uint64_t channels = codes.size();
  if (channels > 32767 || *frames > 4294967295ull) {
    return core::fail(format("cannot write {}: too many channels or frames for AIFF", display_path(path)));
  }
  const std::uint64_t bytes_per_sample = hi ? 3 : 2;
  const std::uint64_t sound_bytes = *frames * channels * bytes_per_sample;
  const std::uint64_t ssnd_body = 8 + sound_bytes;
  const auto form = detail::aiff_form_size(path, *frames, channels, hi);
  if (!form) return core::fail(form.error());
  const std::uint64_t form_size = *form;

  std::vector<std::uint8_t> file;
  file.reserve(8 + form_size + room);
  file.resize(8 + form_size);
  std::uint8_t* h = file.data();
  std::memcpy(h, "FORM", 4);
  put_be(h + 4, form_size, 4);
  std::memcpy(h + 8, "AIFFCOMM", 8);
  put_be(h + 16, 18, 4);
  put_be(h + 20, channels, 2);
  put_be(h + 22, *frames, 4);
  put_be(h + 26, hi ? 24 : 16, 2);
  put_extended(h + 28, *whole);
  std::memcpy(h + 38, "SSND", 4);
  put_be(h + 42, ssnd_body, 4);
  put_be(h + 46, 0, 4);  // offset
  put_be(h + 50, 0, 4);  // block size
  detail::interleave_samples(h + 54, codes, 0, *frames, hi, /*big_endian=*/true);
  // The pad byte, when there is one, is already zero.
  return file;
}

core::Result<void> detail::place_aiff(const std::filesystem::path& path, std::span<const std::uint8_t> file) {
  if (auto failure = io::replace_file(path, file)) return core::fail(detail::cannot_write(path, failure->reason()));
  return {};
}

core::Result<void> write_aiff_codes(const std::filesystem::path& path, Codes codes, bool hi, double rate) {
  auto file = detail::aiff_file(path, codes, hi, rate, 0);
  if (!file) return core::fail(std::move(file.error()));
  return detail::place_aiff(path, *file);
}

}  // namespace tarvik::io::write
