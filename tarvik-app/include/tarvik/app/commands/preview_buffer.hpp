#pragma once
// The preview as the page receives it: raw bytes, not JSON. A 32-byte
// header, all values little-endian whatever the host:
//   0  u32 magic 0x54415256 ("TARV" from the most significant byte down,
//          so the bytes 56 52 41 54)
//   4  u32 channels          8  u32 frames per side
//   12 f32 sample rate, Hz   16 f32 input-side gain, dB
//   20 f32 master-side gain, dB
//   24 u32 master flag: 1 when a master block follows
//   28 u32 the selection's start frame, saturated at 0xFFFFFFFF
// then the input side's f32 samples interleaved frame by frame and, when
// flagged, the master side's in the same order.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvik::app::commands {

inline constexpr std::uint32_t preview_magic = 0x54415256;
inline constexpr std::size_t preview_header_bytes = 32;

// The bytes of one preview, in one allocation of exactly 32 + 4 × (input
// samples + master samples) bytes. `channels` and `frames` are written as
// their low 32 bits; the counts of the sample blocks are not checked
// against them. A master block given empty still sets the flag.
std::vector<std::uint8_t> pack_preview(unsigned channels, std::uint64_t frames, double sample_rate,
                                       double input_gain_db, double master_gain_db, std::span<const float> input,
                                       std::optional<std::span<const float>> master, std::uint64_t start);

}  // namespace tarvik::app::commands
