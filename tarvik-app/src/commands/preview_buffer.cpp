#include "tarvik/app/commands/preview_buffer.hpp"

#include <bit>
#include <cstring>

namespace tarvik::app {

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 24));
}

void put_f32(std::vector<std::uint8_t>& out, double value) {
  put_u32(out, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

// Interleaved samples written channel after channel, each sample's bits as
// they are (NaN payloads and signed zeros included).
void put_samples(std::vector<std::uint8_t>& out, std::span<const float> samples, unsigned channels) {
  const std::size_t at = out.size();
  out.resize(at + samples.size_bytes());
  std::uint8_t* into = out.data() + at;
  const std::size_t frames = channels == 0 || samples.size() % channels != 0 ? 0 : samples.size() / channels;
  const std::size_t runs = frames == 0 ? 1 : channels;
  const std::size_t run = frames == 0 ? samples.size() : frames;
  for (std::size_t c = 0; c < runs; ++c) {
    for (std::size_t i = 0; i < run; ++i, into += 4) {
      const std::uint32_t v = std::bit_cast<std::uint32_t>(samples[i * runs + c]);
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(into, &v, 4);
      } else {
        into[0] = static_cast<std::uint8_t>(v);
        into[1] = static_cast<std::uint8_t>(v >> 8);
        into[2] = static_cast<std::uint8_t>(v >> 16);
        into[3] = static_cast<std::uint8_t>(v >> 24);
      }
    }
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
  put_u32(out, start >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(start));
  put_samples(out, input, channels);
  if (master) put_samples(out, *master, channels);
  return out;
}

}  // namespace tarvik::app
