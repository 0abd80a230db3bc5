#pragma once
// The preview check: proof that what the window plays is what the export
// writes, by comparing a preview with the same frames of the whole master.
#include <cstdint>
#include <vector>

namespace tarvik::app::engine {

struct Verification {
  double max_abs_diff = 0.0;  // largest absolute sample difference
  double diff_db = 0.0;       // 20·log10(max_abs_diff); −inf when it is 0
  std::uint64_t frames = 0;   // frames of the preview's channel 0
  bool identical = false;

  bool operator==(const Verification&) const = default;
};

// Compares two renders of the same frames. Other channel counts or lengths
// give difference 1.0 (0 dB), not identical; a NaN difference never counts
// as the largest, but a NaN facing a number makes the renders not identical.
// Two sides without channels are identical.
Verification compare_renders(const std::vector<std::vector<double>>& preview,
                             const std::vector<std::vector<double>>& master);

}  // namespace tarvik::app::engine
