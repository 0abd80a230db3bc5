#pragma once
// Peak shaver of the multiband stage: when the summed bands peak above a
// threshold it pulls all three bands down together (at most 6 dB), with a
// lookahead so the reduction is in place before the peak, each band
// recovering at its own release speed. Every band is delayed by the lookahead.
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "tarvik/core/dsp/window_queue.hpp"

namespace tarvik::core::dsp {

struct ShaverParams {
  double threshold_db = 0.0;     // full-band peak level where shaving starts, dBFS
  double lookahead_ms = 0.0;
  double release_low_ms = 0.0;
  double release_mid_ms = 0.0;
  double release_high_ms = 0.0;

  friend bool operator==(const ShaverParams&, const ShaverParams&) = default;  // NaN equals nothing
};

// The part of a shaver's state that holds no samples: the lookahead window
// of peaks, the three envelopes and the frame count. A pass split across
// threads takes it from a shaver (`PeakShaver::recursion`), runs it apart
// and hands it back whole (`PeakShaver::resume`).
struct ShaverRecursion {
  WindowQueue window{1};              // (frame index, peak), peaks falling front to back
  std::array<double, 3> envelopes{};  // gain reduction of each band (low, mid, high), dB (≥ 0)
  std::uint64_t frames = 0;           // frames taken in
};

// A caller shaving bands constructs one and runs `process_block` over the
// band sets in order; the multiband stage flushes it by running silence
// through and then `reset`. The functions under "A pass split across
// threads" are for a pass that runs the window, the envelopes and the
// delay apart (the chain's threaded multiband pass), not for shaving.
class PeakShaver {
 public:
  // `lookahead_ms` and the release times in ms; rate in Hz.
  PeakShaver(std::size_t channels, const ShaverParams& params, double sample_rate);

  // Shaves the three band sets (one sequence per channel each) in place,
  // over the channels present in all three and in the shaver and the
  // shortest of their lengths. The bands come out delayed by `lookahead()`
  // frames.
  void process_block(std::span<std::vector<double>> low, std::span<std::vector<double>> mid,
                     std::span<std::vector<double>> high);

  // Back to the state of a new shaver.
  void reset();

  const ShaverParams& params() const { return params_; }
  std::size_t channels() const { return channels_; }
  std::size_t lookahead() const { return lookahead_; }  // L frames, at least 1
  double threshold() const { return threshold_; }       // linear, 10^(threshold_db / 20)
  double attack_coef() const { return attack_coef_; }   // coef(L / 8)
  // The release coefficients of the low, mid and high band.
  const std::array<double, 3>& release_coefs() const { return release_coefs_; }
  // Each band's gain reduction so far, dB (0 … 6).
  const std::array<double, 3>& envelopes() const { return envelopes_; }
  // Frames taken in since creation or the last reset.
  std::uint64_t frames() const { return frames_; }

  // True when every value of the two shavers' state (window, envelopes,
  // delay lines, their position and the frame count) is the same bit for
  // bit, so that shavers of the same parameters give the same bits from here
  // on.
  bool same_state(const PeakShaver& other) const;
  // Bytes the shaver holds: the object and the arrays it owns.
  std::size_t bytes_held() const;

  // ----- A pass split across threads -----
  // Helpers find each frame's peak (`peak_of`) and run windows of their own
  // over them (`window_step`, `level_of`); one thread runs the envelopes
  // (`envelope_step`) on the shaver's `recursion()`; the delayed bands are
  // pulled down by their envelopes (`pull_of`, `shaved`); the shaver at a
  // frame is a new one `resume`d there.

  // The frame's peak: the largest |low + mid + high| over the first `used`
  // channels (NaN ignored).
  static double peak_of(std::span<const std::vector<double>> low, std::span<const std::vector<double>> mid,
                        std::span<const std::vector<double>> high, std::size_t used, std::size_t j) {
    double p = 0.0;
    for (std::size_t c = 0; c < used; ++c) {
      const double a = std::fabs((low[c][j] + mid[c][j]) + high[c][j]);
      p = a > p ? a : p;
    }
    return p;
  }
  // Frame `frame`'s peak joins `queue`, a window of the lookahead's peaks;
  // returns the window's largest. The window after frame f depends only on
  // the peaks of frames f − L … f, so one started L + 1 frames early, from
  // any state, agrees from frame f on.
  double window_step(WindowQueue& queue, std::uint64_t frame, double peak) const {
    while (!queue.empty() && !(queue.back().value > peak)) queue.pop_back();
    queue.push_back({frame, peak});
    while (queue.front().index + lookahead_ < frame) queue.pop_front();
    return queue.front().value;
  }
  // The level (dB over the threshold, 0 … 6) the envelopes follow for the
  // window's largest peak m.
  double level_of(double m) const {
    return m > threshold_ ? std::fmin(20.0 * std::log10(m / threshold_), 6.0) : 0.0;
  }
  // The three envelopes' step toward level x (`e3`: a copy of the envelopes
  // the caller runs).
  void envelope_step(std::array<double, 3>& e3, double x) const {
    for (std::size_t b = 0; b < 3; ++b) {
      double& e = e3[b];
      e = e + (x - e) * (x > e ? attack_coef_ : release_coefs_[b]);
      if (e < 1e-9) e = 0.0;  // negative values included
    }
  }
  // A band's sample `d` leaving the delay line at envelope `e`, where `pull`
  // is pull_of(e).
  static double pull_of(double e) { return e > 0.0 ? std::pow(10.0, -e / 20.0) : 1.0; }
  static double shaved(double d, double e, double pull) { return e > 0.0 ? d * pull : d; }

  // The window, the envelopes and the frame count as they stand.
  ShaverRecursion recursion() const;

  // Sets the state this shaver reaches after `at.frames` frames when its
  // window and envelopes, run apart, reached `at`: the delay lines hold each
  // band's last L frames before frame `at.frames`, `band_sample(b, c, m)`
  // giving band b's (0 low, 1 mid, 2 high) sample of channel c at frame m
  // (silence before frame 0).
  template <class BandSample>
  void resume(const ShaverRecursion& at, BandSample&& band_sample) {
    restore(at);
    const std::uint64_t q = at.frames;
    for (std::size_t b = 0; b < 3; ++b) {
      for (std::size_t c = 0; c < channels_; ++c) {
        std::vector<double>& line = delays_[b][c];
        for (std::uint64_t m = q > lookahead_ ? q - lookahead_ : 0; m < q; ++m)
          line[m % lookahead_] = band_sample(b, c, m);
      }
    }
  }

 private:
  // The recursion of `at`, empty delay lines at the position of frame
  // `at.frames`.
  void restore(const ShaverRecursion& at);

  // Built from the parameters.
  ShaverParams params_;
  std::size_t channels_ = 0;
  double threshold_ = 0.0;
  std::size_t lookahead_ = 1;
  double attack_coef_ = 0.0;
  std::array<double, 3> release_coefs_{};

  // State.
  WindowQueue window_;  // (frame index, peak), peaks falling front to back
  // Per band (low, mid, high) and channel a delay line of L samples.
  std::array<std::vector<std::vector<double>>, 3> delays_;
  std::size_t delay_pos_ = 0;
  std::array<double, 3> envelopes_{};
  std::uint64_t frames_ = 0;
};

}  // namespace tarvik::core::dsp
