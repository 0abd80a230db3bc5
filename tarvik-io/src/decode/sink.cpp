/*
 * Keeps a chosen stretch of a decoded stream as one vector per channel, in doubles or floats. For
 * a block, admit checks the sample type, place works out how many frames to drop and keep, and
 * append grows the vectors through extend. place counts what is already held, so a block has to be
 * appended before the next one is placed.
 */
#include <algorithm>

#include "room.hpp"
#include "stream.hpp"

namespace tarvik::io::decode {

Sink::Sink(std::uint32_t n_channels, std::uint64_t from, std::uint64_t want, std::uint64_t reserve, Held held)
    : from_(from), want_(want), held_(held) {
  // With an unbounded `want` the estimate in `reserve` decides. Only capacity is taken, so kept()
  // still starts at 0.
  const auto room = static_cast<std::size_t>(std::min(want, reserve));
  if (held == Held::floats) {
    floats.resize(n_channels);
    for (auto& ch : floats) reserve_samples(ch, room);
  } else {
    channels.resize(n_channels);
    for (auto& ch : channels) reserve_samples(ch, room);
  }
}

std::uint64_t Sink::kept() const {
  if (held_ == Held::floats) return floats.empty() ? 0 : floats[0].size();
  return channels.empty() ? 0 : channels[0].size();
}

std::optional<std::string> Sink::admit(SampleType type, std::optional<std::uint32_t> declared_bits) {
  if (floats_only) {
    if (type == SampleType::f32 || type == SampleType::f64) return std::nullopt;
    return "the MP3 decoder did not return float samples";
  }
  std::optional<std::uint32_t> width;
  switch (type) {
    case SampleType::s16: width = 16; break;
    case SampleType::s24: width = 24; break;
    case SampleType::s32: width = 32; break;
    case SampleType::f32:
    case SampleType::f64: break;
    default: return "sample format is not 16/24/32-bit integer or 32/64-bit float";
  }
  // The first buffer decides; a 64-bit float buffer decides nothing, which
  // leaves the word length absent.
  if (!admitted_ && type != SampleType::f64) {
    admitted_ = true;
    if (width) {
      // A declared 20 bits in an s24 buffer gives 20; a declared 32 gives 24, the width of the
      // buffer.
      source_bits = (declared_bits && *declared_bits < *width) ? *declared_bits : *width;
    } else {
      source_bits = std::nullopt;
    }
  }
  return std::nullopt;
}

Sink::Span Sink::place(std::int64_t ts, std::size_t n) const {
  Span s;
  if (ts < 0 || static_cast<std::uint64_t>(ts) < from_) {
    // Adding 1 before negating keeps the lowest int64 from overflowing. With from 10, ts -3 gives
    // 10 + 2 + 1 = 13 frames to skip, and ts 4 gives 6.
    const std::uint64_t behind = ts < 0 ? from_ + static_cast<std::uint64_t>(-(ts + 1)) + 1
                                        : from_ - static_cast<std::uint64_t>(ts);
    s.skip = static_cast<std::size_t>(std::min<std::uint64_t>(n, behind));
  }
  const std::uint64_t have = kept();
  const std::uint64_t room = want_ > have ? want_ - have : 0;
  s.keep = static_cast<std::size_t>(std::min<std::uint64_t>(n - s.skip, room));
  return s;
}

template <class T>
void Sink::extend(std::vector<std::vector<T>>& held, std::size_t keep) {
  for (auto& ch : held) {
    const std::size_t need = ch.size() + keep;
    // Asking for twice the capacity here is what makes growth amortised; asking for `need` alone
    // could reallocate on every block.
    if (need > ch.capacity()) reserve_samples(ch, std::max(need, 2 * ch.capacity()));
    ch.resize(need);
  }
}

template void Sink::extend<double>(std::vector<std::vector<double>>&, std::size_t);
template void Sink::extend<float>(std::vector<std::vector<float>>&, std::size_t);

}  // namespace tarvik::io::decode
