#include "fields.hpp"

#include <stdexcept>

#include "tarvik/core/utf8.hpp"

namespace tarvik::io::tags::detail {

std::optional<std::string> some(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::trim_white(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

namespace {
// The 20 MiB cover limit and ordinary texts keep every size far below 2^32;
// a size beyond it is a caller's fault, never a silently wrapped field.
std::uint32_t narrow_u32(std::uint64_t value) {
  if (value > 0xFFFFFFFFull) throw std::length_error("a tag size does not fit its 32-bit field");
  return static_cast<std::uint32_t>(value);
}
}  // namespace

void put_u32_le(Bytes& out, std::uint64_t value) {
  const std::uint32_t v = narrow_u32(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_u32_be(Bytes& out, std::uint64_t value) {
  const std::uint32_t v = narrow_u32(value);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace tarvik::io::tags::detail
