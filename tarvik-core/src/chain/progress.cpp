/*
 * Packs analysis progress into one atomic 64-bit word, so a reader gets stage, pass count and
 * fraction from the same moment. The low byte is the stage code, the next 16 bits the pass count,
 * bit 24 marks a known fraction, and the top 32 bits hold it. Updates are a separate load and
 * store, so they rely on a single writer.
 */
#include "tarvik/core/chain/progress.hpp"

#include <array>
#include <cmath>

namespace tarvik::core::chain::preview {

namespace {

constexpr std::uint64_t code_bits = 0xffu;
constexpr std::uint64_t pass_bits = 0xffffu << 8;
constexpr std::uint64_t fraction_flag = 1u << 24;
constexpr double fraction_scale = 4294967295.0;

constexpr std::array<std::string_view, 10> labels = {
    "starting",         "measuring the file", "corrective shelf",  "multiband",
    "low-band width",   "clipper",            "limiter",           "choosing the gain",
    "matching the reference", "waveform",
};

}  // namespace

// Codes of 10 and above read as the last label.
std::string_view progress_label(std::uint8_t code) { return labels[code < labels.size() ? code : 9]; }

ProgressReading AnalysisProgress::decode(std::uint64_t w) {
  ProgressReading r;
  r.stage = progress_label(static_cast<std::uint8_t>(w & code_bits));
  r.passes = static_cast<std::uint16_t>((w & pass_bits) >> 8);
  if ((w & fraction_flag) != 0) r.fraction = static_cast<double>(w >> 32) / fraction_scale;
  return r;
}

void AnalysisProgress::set_stage(ProgressStage stage) {
  const std::uint64_t w = word.load(std::memory_order_relaxed);
  // Keeps the pass count but clears the fraction, which belonged to the previous stage.
  word.store((w & pass_bits) | static_cast<std::uint64_t>(stage), std::memory_order_relaxed);
}

void AnalysisProgress::start_limiter_pass() {
  const std::uint64_t w = word.load(std::memory_order_relaxed);
  std::uint64_t passes = (w & pass_bits) >> 8;
  // Stops at 65535, since one more would spill into the fraction flag.
  passes = (passes < 65534 ? passes : 65534) + 1;
  word.store((passes << 8) | fraction_flag | static_cast<std::uint64_t>(ProgressStage::Limiter),
             std::memory_order_relaxed);
}

void AnalysisProgress::set_fraction(double fraction) {
  // NaN fails the first comparison and becomes 0.
  const double f = fraction > 0.0 ? (fraction < 1.0 ? fraction : 1.0) : 0.0;
  const auto scaled = static_cast<std::uint64_t>(std::round(f * fraction_scale));
  const std::uint64_t w = word.load(std::memory_order_relaxed);
  word.store((w & (code_bits | pass_bits)) | fraction_flag | (scaled << 32), std::memory_order_relaxed);
}

}  // namespace tarvik::core::chain::preview
