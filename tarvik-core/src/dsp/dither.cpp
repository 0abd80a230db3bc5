#include "tarvik/core/dsp/dither.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tarvik::core::dsp {

namespace {

constexpr std::uint64_t golden = 0x9e3779b97f4a7c15ULL;

inline std::uint64_t xorshift(std::uint64_t s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

// Nearest integer, halves away from zero, then held within [min, max]; NaN
// gives 0. Values beyond the 32-bit range are held before any conversion.
// Within the range the rounding is made on integers, without a branch: the
// dither makes which way a sample rounds a coin toss that a branch would
// mispredict about half the time.
inline std::int32_t to_code(double v, std::int32_t min, std::int32_t max) {
  if (std::isnan(v)) return 0;
  std::int64_t r;
  if (v >= 2147483648.0) {
    r = std::int64_t{2147483648};
  } else if (v <= -2147483648.0) {
    r = -std::int64_t{2147483648};
  } else {
    // Truncation and the remaining fraction are both exact here.
    const std::int64_t whole = static_cast<std::int64_t>(v);
    const double frac = v - static_cast<double>(whole);
    r = whole + static_cast<std::int64_t>(frac >= 0.5) - static_cast<std::int64_t>(frac <= -0.5);
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(r, min, max));
}

}  // namespace

std::vector<bool> silence_mask(std::span<const double> samples, std::uint64_t min_run) {
  const std::size_t n = samples.size();
  std::vector<bool> mask(n, false);
  if (min_run == 0) return mask;
  std::size_t i = 0;
  while (i < n) {
    if (samples[i] != 0.0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && samples[j] == 0.0) ++j;
    // A run of the minimum length, or the whole channel.
    if (j - i >= min_run || (i == 0 && j == n)) {
      for (std::size_t k = i; k < j; ++k) mask[k] = true;
    }
    i = j;
  }
  return mask;
}

namespace {

std::uint64_t first_state(std::uint64_t seed, std::size_t channel) {
  std::uint64_t s = seed ^ (static_cast<std::uint64_t>(channel) * golden);
  return s == 0 ? golden : s;
}

}  // namespace

std::vector<std::vector<std::int32_t>> quantise(Channels channels, double full_scale, std::int32_t min,
                                                std::int32_t max, std::uint64_t seed, std::uint64_t min_run) {
  std::vector<std::vector<std::int32_t>> codes(channels.size());
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const auto& x = channels[c];
    const std::vector<bool> mask = silence_mask(x, min_run);
    auto& out = codes[c];
    out.reserve(x.size());  // filled once below, not zeroed first
    std::uint64_t s = first_state(seed, c);
    for (std::size_t i = 0; i < x.size(); ++i) {
      // Both steps happen for every sample, masked or not, so the noise of a
      // sample never depends on where silence was found before it.
      s = xorshift(s);
      const double u1 = static_cast<double>(static_cast<std::int64_t>(s >> 11)) * 0x1p-53;
      s = xorshift(s);
      const double u2 = static_cast<double>(static_cast<std::int64_t>(s >> 11)) * 0x1p-53;
      out.push_back(mask[i] ? 0 : to_code((u1 - u2) + x[i] * full_scale, min, max));
    }
  }
  return codes;
}

Quantiser::Quantiser(Channels channels, double full_scale, std::int32_t min, std::int32_t max, std::uint64_t seed,
                     std::uint64_t min_run)
    : Quantiser(channels.size(), channels.empty() ? 0 : channels[0].size(), full_scale, min, max, seed, min_run) {
  channels_ = channels;
}

Quantiser::Quantiser(std::size_t channels, std::size_t frames, double full_scale, std::int32_t min, std::int32_t max,
                     std::uint64_t seed, std::uint64_t min_run)
    : frames_(frames), full_scale_(full_scale), min_(min), max_(max), min_run_(min_run), lanes_(channels) {
  for (std::size_t c = 0; c < channels; ++c) lanes_[c].state = first_state(seed, c);
}

void Quantiser::next(std::size_t n, std::vector<std::vector<std::int32_t>>& out) { codes_of(channels_, 0, n, out); }

void Quantiser::next(Channels piece, std::size_t n, std::vector<std::vector<std::int32_t>>& out) {
  if (piece.size() != lanes_.size()) throw std::logic_error("a piece of another channel count given to a quantiser");
  const std::size_t ahead = std::min<std::uint64_t>(min_run_, frames_ - std::min(frames_, at_ + n));
  for (const auto& x : piece) {
    if (x.size() < n + ahead) throw std::logic_error("a piece without the frames a quantiser reads ahead");
  }
  codes_of(piece, at_, n, out);
}

// `from` holds frames [first, first + its length) of each channel.
void Quantiser::codes_of(Channels from, std::size_t first, std::size_t n,
                         std::vector<std::vector<std::int32_t>>& out) {
  out.resize(lanes_.size());
  for (std::size_t c = 0; c < lanes_.size(); ++c) {
    const std::vector<double>& x = from[c];
    if (at_ + n > frames_ || at_ - first + n > x.size())
      throw std::logic_error("more codes asked of a quantiser than its channel holds");
    const std::size_t held_end = first + x.size();  // frames past it are not in `from`
    Lane& lane = lanes_[c];
    std::uint64_t s = lane.state;
    auto& codes = out[c];
    codes.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = at_ + k;
      const double v = x[i - first];
      // A zero past the last run starts a run: it is found whole (reading
      // ahead of the piece) to know whether it is in the mask. A run that
      // went on past what the last piece held goes on here, as it was.
      if (v == 0.0 && i >= lane.run_end) {
        const bool goes_on = lane.run_open && i == lane.run_end;
        std::size_t j = i;
        while (j < held_end && x[j - first] == 0.0) ++j;
        lane.run_open = j == held_end && j < frames_;
        lane.run_end = j;
        if (!goes_on) {
          // A run reaching past what is held is at least `min_run` long: a
          // piece holds that many frames after the codes it is asked for.
          lane.run_silent =
              min_run_ != 0 && (lane.run_open || j - i >= min_run_ || (i == 0 && j == frames_));
        }
      }
      const bool masked = i < lane.run_end && lane.run_silent;
      s = xorshift(s);
      const double u1 = static_cast<double>(static_cast<std::int64_t>(s >> 11)) * 0x1p-53;
      s = xorshift(s);
      const double u2 = static_cast<double>(static_cast<std::int64_t>(s >> 11)) * 0x1p-53;
      codes[k] = masked ? 0 : to_code((u1 - u2) + v * full_scale_, min_, max_);
    }
    lane.state = s;
  }
  at_ += n;
}

}  // namespace tarvik::core::dsp
