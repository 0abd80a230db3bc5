#pragma once
// The chain's three-band stage: every channel is split at two edges by the
// Linkwitz-Riley crossover, each band scaled by a fixed gain, optionally
// shaved of short peaks with a lookahead, and summed back.
#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tarvik/core/dsp/crossover.hpp"
#include "tarvik/core/dsp/shaver.hpp"

namespace tarvik::core::dsp {

struct MultibandParams {
  std::optional<ShaverParams> shaver;  // absent: no shaving
  std::array<double, 2> edges{};       // Hz: low/mid, then mid/high
  std::array<double, 3> gains_db{};    // low, mid, high band gains, dB (−6 … +6)

  // Equal when edges, gains and shavers (both absent, or both present with
  // equal values) compare equal as floats: NaN equals nothing, −0.0 equals 0.0.
  friend bool operator==(const MultibandParams&, const MultibandParams&) = default;
};

// A caller running the stage constructs one, runs `process_block` over the
// blocks in order, then `flush` for the delayed tail. Its parts
// (`split_channel`, `shave`, `sum_bands`) are for a pipeline that runs them
// on threads of their own, in the same order; the functions under "A pass
// split across threads" are for the chain's threaded multiband pass.
class Multiband {
 public:
  // Keeps `params` with each of its gains_db clamped into −6 … +6 dB; rate
  // in Hz.
  Multiband(std::size_t channels, MultibandParams params, double sample_rate);

  // Processes a block in place; a block whose channel count differs from the
  // stage's (or has none) is left unchanged.
  void process_block(std::span<std::vector<double>> block);

  // The latency tail, `latency()` frames per channel (empty without a
  // shaver), from running that many zero frames; then the stage is as new.
  std::vector<std::vector<double>> flush();

  // An independent copy for checkpoints, continuing exactly as this stage
  // would, with fresh empty band scratch.
  Multiband snapshot() const;

  const MultibandParams& params() const { return params_; }  // after clamping
  std::size_t channels() const { return channels_; }
  const std::array<double, 3>& gains() const { return gains_; }  // linear band gains
  // Frames of delay: the shaver's lookahead, 0 without a shaver.
  std::size_t latency() const { return shaver_ ? shaver_->lookahead() : 0; }
  const Crossover& crossover() const { return crossover_; }
  // The shaver, null without one.
  const PeakShaver* shaver() const { return shaver_ ? &*shaver_ : nullptr; }

  // True when the crossover's and the shaver's state are the same bit for
  // bit (see `PeakShaver::same_state`), so that stages of the same
  // parameters give the same bits from here on.
  bool same_state(const Multiband& other) const;
  // Bytes the stage holds: the object and the arrays it owns, band scratch
  // included.
  std::size_t bytes_held() const;

  // process_block's parts, for callers that run them apart: channel t of a
  // block split into its three bands, each scaled by its gain (the
  // crossover's state of that channel moves on); the bands of every channel
  // shaved (delayed by `latency()`; nothing without a shaver); and the bands
  // summed into the block.
  void split_channel(std::size_t t, std::span<const double> samples, std::vector<double>& low,
                     std::vector<double>& mid, std::vector<double>& high);
  void shave(std::span<std::vector<double>> low, std::span<std::vector<double>> mid,
             std::span<std::vector<double>> high);
  static void sum_bands(std::span<const std::vector<double>> low, std::span<const std::vector<double>> mid,
                        std::span<const std::vector<double>> high, std::span<std::vector<double>> block);

  // process_block's first part alone: every channel of `block` split into
  // the bands' scratch (`bands()`), each band scaled by its gain, channels of
  // equal length in pairs as process_block splits them (the crossover's
  // state moves on). A block whose channel count differs from the stage's
  // is not split.
  void split(std::span<const std::vector<double>> block);
  // The bands' scratch: per band (low, mid, high) one sequence per channel.
  std::array<std::vector<std::vector<double>>, 3>& bands() { return bands_; }
  // This stage's shaver set to `shaving`'s (a stage of the same parameters):
  // the checkpoint of a pipeline that splits on one thread and shaves on
  // another joins the splitter's crossover with the shaver's state.
  void shaver_from(const Multiband& shaving) { shaver_ = shaving.shaver_; }

  // ----- A pass split across threads -----
  // Helpers run copies of `crossover().sections()` over the blocks and the
  // shaver's step functions over the bands (`shaver()`); the stage at a
  // frame is a new one resumed there: its crossover at `sections`
  // (`Crossover::resume`) and, with a shaver, its shaver at `at`
  // (`PeakShaver::resume`, `band_sample(b, c, m)` giving band b's sample of
  // channel c at frame m, scaled by the band's gain). Without a shaver `at`
  // and `band_sample` are not used.
  template <class BandSample>
  void resume(std::vector<Crossover::ChannelState> sections, const ShaverRecursion& at, BandSample&& band_sample) {
    crossover_.resume(std::move(sections));
    if (shaver_) shaver_->resume(at, band_sample);
  }

 private:
  Multiband(const Multiband& from, bool with_bands);

  MultibandParams params_;  // after clamping
  Crossover crossover_;
  // Scratch per band (low, mid, high), one sequence per channel; reused from
  // block to block so a block allocates nothing once they have grown.
  std::array<std::vector<std::vector<double>>, 3> bands_;
  std::optional<PeakShaver> shaver_;
  std::size_t channels_ = 0;
  std::array<double, 3> gains_{};  // linear band gains
};

}  // namespace tarvik::core::dsp
