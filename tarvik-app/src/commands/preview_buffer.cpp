/*
 * Lays one preview out as a flat run of bytes: a header of eight 32-bit words, then the input
 * samples, then the master's when there is one. The put helpers append to one shared vector, so
 * the order of calls in pack_preview is the layout a reader must follow. Integers and floats are
 * little-endian whatever the host.
 */
#include "tarvik/app/commands/preview_buffer.hpp"

#include <bit>

namespace tarvik::app::commands {

namespace {

// Lowest byte first: 0x01020304 is appended as 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 24));
}

void put_f32(std::vector<std::uint8_t>& out, double value) {
  put_u32(out, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

// A little-endian host already holds the floats in the wanted byte order, so they go in as one
// block.
void put_samples(std::vector<std::uint8_t>& out, std::span<const float> samples) {
  if constexpr (std::endian::native == std::endian::little) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
    out.insert(out.end(), bytes, bytes + samples.size_bytes());
  } else {
    for (float x : samples) put_u32(out, std::bit_cast<std::uint32_t>(x));
  }
}

}  // namespace

std::vector<std::uint8_t> pack_preview(unsigned channels, std::uint64_t frames, double sample_rate,
                                       double input_gain_db, double master_gain_db, std::span<const float> input,
                                       std::optional<std::span<const float>> master, std::uint64_t start) {
  std::vector<std::uint8_t> out;
  out.reserve(preview_header_bytes + input.size_bytes() + (master ? master->size_bytes() : 0));
  put_u32(out, preview_magic);
  put_u32(out, static_cast<std::uint32_t>(channels));
  put_u32(out, static_cast<std::uint32_t>(frames));
  put_f32(out, sample_rate);
  put_f32(out, input_gain_db);
  put_f32(out, master_gain_db);
  put_u32(out, master ? 1u : 0u);
  // A start too large for 32 bits is held at 0xFFFFFFFF; a plain cast would turn 0x100000000 into
  // 0.
  put_u32(out, start >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(start));
  put_samples(out, input);
  if (master) put_samples(out, *master);
  return out;
}

}  // namespace tarvik::app::commands
