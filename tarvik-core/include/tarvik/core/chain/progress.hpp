#pragma once
// AnalysisProgress: the one 64-bit word through which a running analysis
// tells other threads where it is. Only the analysing thread writes it; any
// thread may read it, and always sees a whole word.
//
// Bits 0–7: stage code 0–9; bits 8–23: limiter passes started (saturating at
// 65535); bit 24: a fraction is present; bits 25–31: 0; bits 32–63: the
// fraction × 4294967295, rounded.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvik::core::chain::preview {

// The stage codes, in the order an analysis usually meets them.
enum class ProgressStage : std::uint8_t {
  Starting = 0,
  Measuring = 1,
  Shelf = 2,
  Multiband = 3,
  Width = 4,
  Clipper = 5,
  Limiter = 6,
  ChoosingGain = 7,
  Matching = 8,
  Waveform = 9,
};

// "starting", "measuring the file", …, "waveform"; a code above 9 reads as
// "waveform".
std::string_view progress_label(std::uint8_t code);

struct ProgressReading {
  std::string_view stage;           // the stage's label
  std::uint16_t passes = 0;         // limiter passes started
  std::optional<double> fraction;   // 0 … 1, absent when the stage reports none
};

struct AnalysisProgress {
  std::atomic<std::uint64_t> word{0};

  // The stage label, the pass count and the optional fraction.
  ProgressReading read() const { return decode(word.load(std::memory_order_relaxed)); }
  static ProgressReading decode(std::uint64_t word);

  // Writes of the analysing thread.
  // The whole word 0: "starting", no passes, no fraction.
  void reset() { word.store(0, std::memory_order_relaxed); }
  // A new stage: the pass count stays, the fraction is cleared.
  void set_stage(ProgressStage stage);
  // A limiter pass starts: stage "limiter", one more pass (saturating),
  // fraction 0.
  void start_limiter_pass();
  // The fraction (limited to 0 … 1; NaN as 0) of the current stage.
  void set_fraction(double fraction);
};

}  // namespace tarvik::core::chain::preview
