#pragma once
// The limiter's gain computer: from the wanted gain of each frame it smooths
// an activity share, an envelope and the applied gain. The limiter runs it on
// its own lookahead minimum; the loudness prediction replays it on a recorded
// one. One definition, so the two stay the same operations bit for bit.

#include <cstddef>

#include "tarvik/core/dsp/smoothing.hpp"

namespace tarvik::core::dsp {

struct GainComputer {
  double attack = 0.0;                   // coefficient while the gain falls
  double fast_release = 0.0;             // the envelope's release coefficient
  double activity_coef = 0.0;            // the activity share's smoothing
  const double* release_table = nullptr; // 257 gain release coefficients by activity
  double activity = 0.0;                 // smoothed share of limiting frames, 0 … 1
  double envelope = 1.0;                 // smoothed wanted gain
  double gain = 1.0;                     // applied gain

  // One frame whose wanted gain, limited to 1.0, is k (a NaN must already
  // have been turned into 1.0). Returns the applied gain.
  double step(double k) {
    constexpr double tiny = 1e-30;
    activity = flush_below(activity + activity_coef * ((k < 0.999 ? 1.0 : 0.0) - activity), tiny);
    envelope = flush_below(envelope + (k - envelope) * (k < envelope ? attack : fast_release), tiny);
    double coef = attack;
    if (!(envelope < gain)) {
      // 256 × activity to the nearest index, halves up (all terms exact).
      const double share = activity > 0.0 ? (activity < 1.0 ? activity : 1.0) : 0.0;
      const double x = 256.0 * share;
      const auto whole = static_cast<std::size_t>(x);
      coef = release_table[whole + (x - static_cast<double>(whole) >= 0.5 ? 1 : 0)];
    }
    gain = flush_below(gain + (envelope - gain) * coef, tiny);
    return gain;
  }
};

}  // namespace tarvik::core::dsp
