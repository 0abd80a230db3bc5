#pragma once
// Lookahead true-peak limiter: the last stage of the mastering chain. It keeps
// the oversampled peak of its output at a target 0.3 dB under the ceiling it
// is given, delaying the signal by its lookahead plus 24 frames (the centre
// of the 48-sample peak estimator).
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "tarvik/core/dsp/gain_computer.hpp"
#include "tarvik/core/dsp/window_queue.hpp"

namespace tarvik::core::dsp {

// Per-frame record of a traced pass, one entry per processed frame in frame
// order. `gains`: the gain that multiplied the frame's output. `required`: the
// lookahead window's smallest required gain before it is limited to 1.0 (may
// exceed 1.0; +∞ while no peak has been estimated, the first 24 frames).
struct LimiterTrace {
  std::vector<double> gains;
  std::vector<double> required;
};

// Working arrays of one chunk of frames; copying yields empty arrays, so the
// chain's one-second checkpoints of a limiter stay small.
struct LimiterScratch {
  std::vector<std::vector<double>> staging;  // per channel 47 old samples + a chunk
  std::vector<double> largest;               // per staged frame the largest |sample|
  std::vector<double> rising, falling;       // running maxima of `largest` within runs of 48
  std::vector<double> estimate;              // per chunk frame the peak estimate
  std::vector<double> points;                // interpolated magnitudes of one run
  std::vector<double> gains;                 // per chunk frame the applied gain
  std::vector<unsigned char> exact;          // per chunk frame: computed exactly

  LimiterScratch() = default;
  LimiterScratch(const LimiterScratch&) {}
  LimiterScratch& operator=(const LimiterScratch&) { return *this; }
  LimiterScratch(LimiterScratch&&) = default;
  LimiterScratch& operator=(LimiterScratch&&) = default;

  bool fits(std::size_t channels) const;
  void size_for(std::size_t channels);
};

// The peak estimates of one stretch of an untraced pass (see
// `Limiter::bounded_estimates`), with how many frames the cheap bound
// settled and how many were computed exactly.
struct BoundedEstimates {
  std::vector<double> values;
  std::uint64_t fast_frames = 0;
  std::uint64_t exact_frames = 0;
  LimiterScratch scratch;  // the staging of the stretch's chunks
};

// The part of a limiter's pass state that holds no samples: the lookahead
// window of required gains, the last frame's peak estimate, the gain
// recursion and the frame counters. A pass split across threads takes it
// from a limiter (`Limiter::recursion`), runs it apart and hands it back
// whole (`Limiter::resume`).
struct LimiterRecursion {
  WindowQueue window;              // (frame index, required gain), gains rising front to back
  double prev_peak = 0.0;          // the last frame's peak estimate
  GainComputer computer;           // the coefficients, and the activity, envelope and gain so far
  std::uint64_t fast_frames = 0;   // frames whose peak the cheap bound settled
  std::uint64_t exact_frames = 0;  // frames whose peak was computed exactly
};

// A caller limiting audio constructs one, runs `process_block` (or
// `process_block_traced`) over the blocks in order, then `flush` (or
// `flush_traced`) for the delayed tail. The functions under "A pass split
// across threads" are for a pass that computes its peak estimates and its
// gain recursion apart (the chain's threaded passes), not for limiting.
class Limiter {
 public:
  static constexpr std::size_t taps = 48;
  static constexpr std::size_t centre = 24;
  // Frames staged at once: the peak estimates of a chunk are computed
  // together (vectorised across frames) before its gains are run frame by
  // frame. An untraced pass's cheap bounds depend on where its chunks start.
  static constexpr std::size_t chunk = 1024;

  // `ceiling_dbtp` in dBTP; `lookahead_ms` limited to 1.5 … 5.0 ms; rates in Hz.
  Limiter(std::size_t channels, double sample_rate, double ceiling_dbtp, double lookahead_ms);

  // Limits a block in place: the output is the input delayed by `latency()`
  // frames times the gain. The first min(given, `channels()`) channels are
  // processed over the shortest of their lengths; channels of the limiter
  // that the block does not carry keep their state and take no part in the
  // estimate.
  void process_block(std::span<std::vector<double>> block) { run_block(block, nullptr); }
  // As `process_block`, appending one entry per frame to each sequence of
  // `trace`; every peak is computed exactly (the same output).
  void process_block_traced(std::span<std::vector<double>> block, LimiterTrace& trace) { run_block(block, &trace); }

  // The latency tail: `latency()` frames per channel, from running that many
  // zero frames untraced; then the limiter starts again as new (its counters
  // and coefficients stay).
  std::vector<std::vector<double>> flush();
  // As `flush`, but `trace` is emptied first and then holds the tail's frames.
  std::vector<std::vector<double>> flush_traced(LimiterTrace& trace);

  std::size_t channels() const { return channels_; }
  std::size_t lookahead() const { return lookahead_; }  // L, frames
  std::size_t latency() const { return latency_; }      // L + 24, frames
  std::size_t phases() const { return phases_; }        // 8 up to 48 kHz, 4 up to 96 kHz, else 2
  double target() const { return target_; }             // linear peak target, 0.3 dB under the ceiling
  double bound() const { return bound_; }               // worst-case gain of the interpolation (≥ 1)
  // The `phases()` interpolation kernels of 48 taps.
  const std::vector<std::vector<double>>& kernels() const { return kernels_; }
  // The gain's 257 release coefficients, 30 ms … 400 ms by activity.
  std::span<const double> release_table() const { return release_table_; }
  // Frames taken in since creation or the last flush.
  std::uint64_t frames() const { return frames_; }
  // Frames whose peak the cheap bound settled, and those computed exactly,
  // since creation (a flush keeps them).
  std::uint64_t fast_frames() const { return fast_count_; }
  std::uint64_t exact_frames() const { return exact_count_; }
  // The gain computer with this limiter's coefficients and its activity,
  // envelope and applied gain so far. It reads this limiter's release table:
  // valid while this limiter lives unmoved.
  GainComputer gain_computer() const {
    return GainComputer{attack_coef_,           fast_release_coef_, activity_coef_, release_table_.data(),
                        activity_,              envelope_,          gain_};
  }

  // True when every value of the two limiters' pass states is the same bit
  // for bit, so that limiters of the same parameters give the same bits
  // from here on.
  bool same_state(const Limiter& other) const;
  // Bytes the limiter holds: the object and the arrays it owns.
  std::size_t bytes_held() const;

  // ----- A pass split across threads -----
  // Helpers compute the peak estimates of stretches side by side on copies
  // of a new limiter (`traced_estimates`, `bounded_estimates`) and run the
  // window over them (`window_step`); one thread runs the gain recursion
  // (`recursion`) and gains the delayed input (`gained`); a checkpoint is
  // the new limiter `resume`d at a frame.

  // The peak estimates a traced pass of a new limiter computes for frames
  // [from, from + out.size()) of `input` times `gain` (a linear factor, as
  // the chain applies it before the limiter), frames past the input's end
  // counting as silence: estimates of one stretch depend on the samples
  // alone, so stretches can be computed side by side. The limiter itself is
  // not changed; the input's channels must be of one length.
  void traced_estimates(std::span<const std::vector<double>> input, double gain, std::size_t from,
                        std::span<double> out) const;
  // The same with `input` holding frames [first, first + its length) of a
  // signal `frames` long: a window of it that holds every frame the
  // estimates read (from the limiter's taps − 1 frames before `from` to the
  // last estimated frame; std::invalid_argument when it does not).
  void traced_estimates(std::span<const std::vector<double>> input, std::size_t first, std::size_t frames,
                        double gain, std::size_t from, std::span<double> out) const;

  // The peak estimates an untraced pass of a new limiter computes for the
  // `count` frames from frame `from` of `input` times `gain` (as for
  // `traced_estimates`): the cheap bound where it keeps under the target,
  // else the exact estimate. `from` is where the pass's block starts (its
  // chunks are counted from there). The limiter itself is not changed.
  void bounded_estimates(std::span<const std::vector<double>> input, double gain, std::size_t from,
                         std::size_t count, BoundedEstimates& out) const;

  // As `process_block_traced`, the peak estimates of the block's frames
  // taken from `estimates` (one per frame of the block, as
  // `traced_estimates` gives them) instead of computed here: the same
  // output, trace and state. Too few estimates throw std::invalid_argument.
  void process_block_estimated(std::span<std::vector<double>> block, std::span<const double> estimates,
                               LimiterTrace* trace);

  // As `process_block`, the block's peak estimates and their counts taken
  // from `estimates` (as `bounded_estimates` gives them for the block)
  // instead of computed here: the same output and state. Too few estimates
  // throw std::invalid_argument.
  void process_block_bounded(std::span<std::vector<double>> block, const BoundedEstimates& estimates);

  // Frame `n`'s step of the lookahead window of required gains, with the
  // frame's peak estimate `e` (ignored before the centre frame) and the
  // previous frame's in `prev`: returns the window's smallest required gain
  // (+∞ while no peak has been estimated). The window's contents after frame
  // n depend only on the estimates of frames n − L − 1 … n, so a window
  // started L + 2 frames early, from any state, agrees from frame n on.
  double window_step(WindowQueue& queue, double& prev, std::uint64_t n, double e) const {
    double required = std::numeric_limits<double>::infinity();
    if (n >= centre) {
      // Estimates are never NaN: the maxima behind them ignore NaN samples.
      const double p = e > prev ? e : prev;
      prev = e;
      required = p > 0.0 ? target_ / p : std::numeric_limits<double>::infinity();
    }
    const std::uint64_t g = n >= centre ? n - centre : 0;
    while (!queue.empty() && !(queue.back().value < required)) queue.pop_back();
    queue.push_back({g, required});
    while (queue.front().index + lookahead_ < g) queue.pop_front();
    return queue.front().value;
  }

  // The output of a frame: its delayed input `d` times its applied gain,
  // denormal-small inputs taken as silence.
  static double gained(double applied, double d) { return applied * (std::fabs(d) < 1e-30 ? 0.0 : d); }

  // The window, the last peak estimate, the gain recursion and the
  // counters as they stand (the recursion's computer reads this limiter's
  // release table, as `gain_computer`).
  LimiterRecursion recursion() const;

  // Sets the state this limiter, new, reaches by taking in the first
  // `frames` frames of `input` times `gain` (a linear factor) when its
  // window, peak estimate, gain recursion and counters, run apart, reached
  // `at`. The input's channels must hold `frames` frames.
  void resume(std::span<const std::vector<double>> input, double gain, std::uint64_t frames,
              const LimiterRecursion& at);

 private:
  void run_block(std::span<std::vector<double>> block, LimiterTrace* trace);
  // One chunk of at most 1024 frames, in five phases: staged beside the
  // history, peaks bounded cheaply (or all marked for exact estimates when
  // traced), exact estimates where needed, the gains frame by frame, then
  // delayed and gained into the block.
  void run_chunk(std::span<std::vector<double>> block, std::size_t used, std::size_t from, std::size_t count,
                 LimiterTrace* trace, const double* estimates = nullptr, bool bounded = false);
  void stage_chunk(std::span<const std::vector<double>> block, std::size_t used, std::size_t from, std::size_t count);
  std::size_t mark_all_exact(std::size_t count);
  // Over the staging of `s`; `first` is the pass's frame count before the
  // chunk, `fast` counts the frames the bound settles.
  std::size_t bound_peaks(LimiterScratch& s, std::size_t used, std::size_t count, std::uint64_t first,
                          std::uint64_t& fast) const;
  void exact_peaks(LimiterScratch& s, std::size_t used, std::size_t count) const;
  void run_gains(std::size_t count, LimiterTrace* trace);
  void delay_and_apply(std::span<std::vector<double>> block, std::size_t used, std::size_t from, std::size_t count);
  // The history, the delay lines, the last frame, their positions and the
  // frame count of a new limiter after the first `frames` frames of `input`
  // times `gain`.
  void take_inputs_of(std::span<const std::vector<double>> input, double gain, std::uint64_t frames);
  void reset();

  // Built from the parameters.
  std::vector<std::vector<double>> kernels_;  // `phases_` kernels of 48 taps
  std::vector<double> release_table_;         // 257 coefficients, 30 ms … 400 ms by activity
  double attack_coef_ = 0.0;                  // coef(L / 20)
  double fast_release_coef_ = 0.0;            // coef(30 ms): the envelope's release
  double activity_coef_ = 0.0;                // coef(200 ms)
  std::size_t channels_ = 0;
  double target_ = 0.0;
  std::size_t lookahead_ = 0;
  std::size_t latency_ = 0;
  std::size_t phases_ = 0;
  double bound_ = 1.0;

  // State of a pass.
  std::vector<std::vector<double>> history_;  // per channel the last 48 inputs, circular
  WindowQueue window_;  // (frame index, required gain), gains rising front to back
  double envelope_ = 1.0;  // smoothed wanted gain
  double gain_ = 1.0;      // applied gain
  double activity_ = 0.0;  // smoothed share of limiting frames, 0 … 1
  std::vector<std::vector<double>> delay_;  // per channel L + 24 samples, circular
  std::vector<double> current_;             // per channel the last frame taken in
  std::uint64_t fast_count_ = 0;   // frames whose peak the cheap bound settled
  std::uint64_t exact_count_ = 0;  // frames whose peak was computed exactly
  std::size_t history_pos_ = 0;    // history slot of the next frame's sample
  double prev_peak_ = 0.0;         // previous frame's peak estimate
  std::size_t delay_pos_ = 0;
  std::uint64_t frames_ = 0;  // frames since creation or the last flush

  // Block scratch, sized at construction so that no block allocates. A copy
  // (a checkpoint) carries none and sizes its own on its first block.
  LimiterScratch scratch_;
};

// The delay of a limiter at `sample_rate` (Hz) with `lookahead_ms` (limited
// as the constructor limits it), in frames: its lookahead plus 24. Equals
// Limiter(…, sample_rate, …, lookahead_ms).latency() without building one.
std::size_t limiter_latency(double sample_rate, double lookahead_ms);

}  // namespace tarvik::core::dsp
