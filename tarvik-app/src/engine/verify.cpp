#include "tarvik/app/engine/verify.hpp"

#include <cmath>
#include <limits>

namespace tarvik::app::engine {

Verification compare_renders(const std::vector<std::vector<double>>& preview,
                             const std::vector<std::vector<double>>& master) {
  Verification out;
  out.frames = preview.empty() ? 0 : preview[0].size();
  bool same_shape = preview.size() == master.size();
  for (std::size_t c = 0; same_shape && c < preview.size(); ++c) same_shape = preview[c].size() == master[c].size();
  if (!same_shape) {
    out.max_abs_diff = 1.0;
    out.diff_db = 0.0;
    out.identical = false;
    return out;
  }
  double largest = 0.0;
  // A NaN difference never becomes the largest, but a NaN on one side only
  // (or infinities that do not cancel) is still a difference.
  bool unequal_nan = false;
  for (std::size_t c = 0; c < preview.size(); ++c) {
    for (std::size_t i = 0; i < preview[c].size(); ++i) {
      const double a = preview[c][i], b = master[c][i];
      const double d = std::fabs(a - b);
      if (d > largest) largest = d;
      if (std::isnan(d) && !(std::isnan(a) && std::isnan(b)) && a != b) unequal_nan = true;
    }
  }
  out.max_abs_diff = largest;
  out.identical = largest == 0.0 && !unequal_nan;
  out.diff_db = largest == 0.0 ? -std::numeric_limits<double>::infinity() : 20.0 * std::log10(largest);
  return out;
}

}  // namespace tarvik::app::engine
