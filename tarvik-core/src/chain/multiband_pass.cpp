// The multiband stage over a whole file on several threads. Its work is cut
// into parts that overlap block by block (one-second blocks from frame 0):
// each band's crossover sections run on a thread of their own, both
// channels of a pair at once in the lanes of one vector; two threads find
// each frame's level from the peaks of the summed bands (each block with a
// window of its own, warmed on the frames before it); this thread runs the
// shaver's envelopes, the one recursion left; a last thread pulls each band
// down by its envelope, delays it and sums the bands into place. Every value is the one process_block computes, in its
// order, so the output and the checkpoints are the same to the bit.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/chain/loudness_beside.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/stage_pass.hpp"
#include "tarvik/core/dsp/biquad.hpp"

namespace tarvik::core::chain {

namespace {

typedef double f64x2 __attribute__((vector_size(16)));
using Lanes = dsp::BiquadLanes<f64x2>;
using State = dsp::Crossover::ChannelState;
using Section = dsp::Biquad State::*;

// The sections each band's signal meets, in order. The high band's first two
// are the mid band's: both bands' threads run them, from the same state, and
// the mid band's thread keeps them.
constexpr std::array<std::array<Section, 4>, 3> sections{{
    {&State::lp1a, &State::lp1b, &State::ap2, nullptr},
    {&State::hp1a, &State::hp1b, &State::lp2a, &State::lp2b},
    {&State::hp1a, &State::hp1b, &State::hp2a, &State::hp2b},
}};
constexpr std::array<std::size_t, 3> section_count{3, 4, 4};
constexpr std::array<std::size_t, 3> first_kept{0, 0, 2};  // sections before this are another band's to keep

// One block in hand: its bands (each scaled by its gain), each channel's
// crossover before it, the level of each frame with the shaver's window
// before and after the block, and the shaver's envelopes of its frames.
struct Slot {
  std::array<std::vector<std::vector<double>>, 3> bands;  // per band, per channel
  std::vector<State> before;                               // per channel; each band's thread writes its sections
  std::vector<double> levels;                              // per frame
  dsp::WindowQueue window_before, window_after;
  std::array<std::vector<double>, 3> envelopes;  // per band, per frame
};

// Band `B` of block [from, from + len) of every channel, continuing from
// `states`, into `out`, scaled by `gain`; the sections the band keeps are
// written into `before` first.
template <std::size_t B, std::size_t... I>
void split_band(std::vector<State>& states, const AudioBuffer& audio, std::size_t from, std::size_t len, double gain,
                std::vector<std::vector<double>>& out, std::vector<State>& before, std::index_sequence<I...>) {
  const std::size_t channels = states.size();
  for (std::size_t c = 0; c < channels; ++c) {
    for (std::size_t s = first_kept[B]; s < section_count[B]; ++s)
      before[c].*sections[B][s] = states[c].*sections[B][s];
  }
  const f64x2 scale{gain, gain};
  for (std::size_t c = 0; c < channels; c += 2) {
    // A lone last channel runs in both lanes alike.
    const std::size_t d = std::min(c + 1, channels - 1);
    // A local array keeps the sections' states in registers through the loop.
    std::array<Lanes, sizeof...(I)> lanes{dsp::paired_lanes<f64x2>(states[c].*sections[B][I], states[d].*sections[B][I])...};
    const double* x0 = audio.channels[c].data() + from;
    const double* x1 = audio.channels[d].data() + from;
    out[c].resize(len);
    out[d].resize(len);
    double* o0 = out[c].data();
    double* o1 = out[d].data();
    for (std::size_t i = 0; i < len; ++i) {
      f64x2 v{x0[i], x1[i]};
      ((v = lanes[I].process_sample(v)), ...);
      v = v * scale;
      o0[i] = v[0];
      o1[i] = v[1];
    }
    (dsp::store_lanes(lanes[I], states[c].*sections[B][I], states[d].*sections[B][I]), ...);
  }
}

void split_band(std::size_t band, std::vector<State>& states, const AudioBuffer& audio, std::size_t from,
                std::size_t len, double gain, std::vector<std::vector<double>>& out, std::vector<State>& before) {
  if (band == 0) split_band<0>(states, audio, from, len, gain, out, before, std::make_index_sequence<3>{});
  if (band == 1) split_band<1>(states, audio, from, len, gain, out, before, std::make_index_sequence<4>{});
  if (band == 2) split_band<2>(states, audio, from, len, gain, out, before, std::make_index_sequence<4>{});
}

// The pass's threads and what they share. Block k's slot is k mod `slots`;
// it is filled again once block k + 1 is summed (which reads block k's last
// frames through the delay).
class MultibandRun {
 public:
  MultibandRun(dsp::Multiband& stage, AudioBuffer& audio, std::size_t hop, LoudnessBeside* loudness)
      : stage_(stage), first_window_(stage.shaver() ? stage.shaver()->recursion().window : dsp::WindowQueue()),
        audio_(audio),
        hop_(hop), n_(audio.len()), blocks_((n_ + hop - 1) / hop), channels_(audio.channels.size()),
        latency_(stage.latency()), slots_(std::clamp<std::size_t>(blocks_, 1, 6)), loudness_(loudness),
        room_(slots_), split_(3, 0), leveled_(slots_, SIZE_MAX), after_(stage.crossover().sections()) {
    for (Slot& slot : room_) {
      for (auto& band : slot.bands) band.resize(channels_);
      slot.before = stage.crossover().sections();
    }
  }

  ~MultibandRun() { stop(); }
  MultibandRun(const MultibandRun&) = delete;
  MultibandRun& operator=(const MultibandRun&) = delete;

  // Starts the helpers; false if the threads could not be made (then none
  // runs and nothing has been done).
  bool start() {
    try {
      for (std::size_t b = 0; b < 3; ++b) workers_.emplace_back([this, b] { guarded([&] { split(b); }); });
      for (int l = 0; l < (stage_.shaver() ? 2 : 0); ++l) workers_.emplace_back([this] { guarded([&] { level(); }); });
      workers_.emplace_back([this] { guarded([&] { apply(); }); });
    } catch (const std::system_error&) {
      stop();
      return false;
    }
    return true;
  }

  // Band b's sample of channel c at frame m, as its block's slot holds it:
  // what the shaver's delay lines hold of the frames before a checkpoint
  // (the block before one is kept until the block after it is summed).
  auto band_sample() const {
    return [this](std::size_t b, std::size_t c, std::uint64_t m) {
      return room_[(m / hop_) % slots_].bands[b][c][m % hop_];
    };
  }

  // Follows every block on this thread, block k's checkpoint (if asked) taken
  // before it; then waits for the helpers, leaves the stage as the blocks
  // leave it and gives the frames summed into place. A helper's failure is
  // thrown here.
  std::size_t follow(std::vector<dsp::Multiband>* checkpoints) {
    const dsp::PeakShaver* shaver = stage_.shaver();
    // The shaver's window, envelopes and frame count as the blocks leave them.
    dsp::ShaverRecursion state = shaver != nullptr ? shaver->recursion() : dsp::ShaverRecursion{};
    for (std::size_t k = 0; k < blocks_; ++k) {
      Slot& slot = room_[k % slots_];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          return failure_ || (shaver != nullptr ? leveled_[k % slots_] == k
                                                : std::ranges::all_of(split_, [&](std::size_t d) { return d > k; }));
        });
        if (failure_) std::rethrow_exception(failure_);
      }
      if (checkpoints != nullptr) {
        dsp::Multiband checkpoint = stage_.snapshot();
        checkpoint.resume(slot.before, dsp::ShaverRecursion{slot.window_before, state.envelopes, state.frames},
                          band_sample());
        checkpoints->push_back(std::move(checkpoint));
      }
      if (shaver != nullptr) {
        const std::size_t len = slot.levels.size();
        for (auto& e : slot.envelopes) e.resize(len);
        // A local copy keeps the envelopes in registers through the loop.
        std::array<double, 3> e = state.envelopes;
        double* const out[3] = {slot.envelopes[0].data(), slot.envelopes[1].data(), slot.envelopes[2].data()};
        for (std::size_t j = 0; j < len; ++j) {
          shaver->envelope_step(e, slot.levels[j]);
          out[0][j] = e[0];
          out[1][j] = e[1];
          out[2][j] = e[2];
        }
        state.envelopes = e;
        state.frames += len;
        state.window = slot.window_after;
      }
      {
        std::lock_guard lock(mutex_);
        followed_ = k + 1;
      }
      changed_.notify_all();
    }
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return failure_ || applied_ == blocks_; });
      if (failure_) std::rethrow_exception(failure_);
    }
    for (auto& w : workers_) w.join();
    workers_.clear();
    stage_.resume(std::move(after_), state, band_sample());
    return n_ > latency_ ? n_ - latency_ : 0;
  }

 private:
  template <class Work>
  void guarded(Work&& work) {
    try {
      work();
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
      changed_.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& w : workers_) {
      if (w.joinable()) w.join();
    }
    workers_.clear();
  }

  // False once the run is stopped or has failed.
  template <class Ready>
  bool wait(Ready&& ready) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stop_ || failure_ || ready(); });
    return !stop_ && !failure_;
  }

  void split(std::size_t band) {
    std::vector<State> states = stage_.crossover().sections();
    const double gain = stage_.gains()[band];
    for (std::size_t k = 0; k < blocks_; ++k) {
      // Block k − slots must be summed, and the block after it (which reads
      // its last frames).
      if (!wait([&] { return k < slots_ || applied_ >= k - slots_ + 2 || applied_ == blocks_; })) return;
      Slot& slot = room_[k % slots_];
      const std::size_t from = k * hop_;
      split_band(band, states, audio_, from, std::min(hop_, n_ - from), gain, slot.bands[band], slot.before);
      {
        std::lock_guard lock(mutex_);
        split_[band] = k + 1;
      }
      changed_.notify_all();
    }
    // Each band's thread keeps its own sections of the final state.
    for (std::size_t c = 0; c < channels_; ++c) {
      for (std::size_t s = first_kept[band]; s < section_count[band]; ++s)
        after_[c].*sections[band][s] = states[c].*sections[band][s];
    }
  }

  // Each frame's level, block by block as the blocks are split, with a
  // window started on the frames before the block (the block before is
  // held until the one after it is summed).
  void level() {
    const dsp::PeakShaver& shaver = *stage_.shaver();
    const std::size_t warm = shaver.lookahead() + 1;
    const auto peak = [&](const Slot& slot, std::size_t j) {
      return dsp::PeakShaver::peak_of(slot.bands[0], slot.bands[1], slot.bands[2], channels_, j);
    };
    for (;;) {
      std::size_t k = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          return stop_ || failure_ || next_level_ >= blocks_ ||
                 std::ranges::all_of(split_, [&](std::size_t d) { return d > next_level_; });
        });
        if (stop_ || failure_ || next_level_ >= blocks_) return;
        k = next_level_++;
      }
      Slot& slot = room_[k % slots_];
      const std::size_t p = k * hop_;
      const std::size_t len = std::min(hop_, n_ - p);
      dsp::WindowQueue window = first_window_;
      if (k > 0) {
        const Slot& before = room_[(k - 1) % slots_];
        for (std::size_t m = p - std::min(warm, hop_); m < p; ++m)
          shaver.window_step(window, m, peak(before, m - (p - hop_)));
      }
      slot.window_before = window;
      slot.levels.resize(len);
      for (std::size_t j = 0; j < len; ++j)
        slot.levels[j] = shaver.level_of(shaver.window_step(window, p + j, peak(slot, j)));
      slot.window_after = window;
      {
        std::lock_guard lock(mutex_);
        leveled_[k % slots_] = k;
      }
      changed_.notify_all();
    }
  }

  // Each block's shaved bands summed into place: shaver frame j of the file
  // comes out at frame j − latency, made of each band's sample `latency`
  // frames older pulled down by frame j's envelope.
  void apply() {
    const std::size_t lag = latency_;
    std::array<std::vector<double>, 3> pulls;
    for (std::size_t k = 0; k < blocks_; ++k) {
      if (!wait([&] { return followed_ > k; })) return;
      const Slot& slot = room_[k % slots_];
      const Slot* before = k > 0 ? &room_[(k - 1) % slots_] : nullptr;
      const std::size_t p = k * hop_;
      const std::size_t len = std::min(hop_, n_ - p);
      const bool shaved = stage_.shaver() != nullptr;
      if (shaved) {
        for (std::size_t b = 0; b < 3; ++b) {
          pulls[b].resize(len);
          const double* e = slot.envelopes[b].data();
          for (std::size_t j = 0; j < len; ++j) pulls[b][j] = dsp::PeakShaver::pull_of(e[j]);
        }
      }
      for (std::size_t c = 0; c < channels_; ++c) {
        double* out = audio_.channels[c].data();
        const auto sample = [&](std::size_t b, std::size_t j) {
          const double d = j >= lag ? slot.bands[b][c][j - lag] : before->bands[b][c][hop_ - lag + j];
          return shaved ? dsp::PeakShaver::shaved(d, slot.envelopes[b][j], pulls[b][j]) : d;
        };
        // Frames j < lag take their samples from the block before (none
        // before the first block: they would land before frame 0).
        for (std::size_t j = before != nullptr ? 0 : len; j < std::min(lag, len); ++j)
          out[p + j - lag] = (sample(0, j) + sample(1, j)) + sample(2, j);
        if (len <= lag) continue;
        const double* l = slot.bands[0][c].data();
        const double* m = slot.bands[1][c].data();
        const double* h = slot.bands[2][c].data();
        double* to = out + p;  // frame j lands on to[j − lag]
        if (!shaved) {
          for (std::size_t j = lag; j < len; ++j) to[j - lag] = (l[j - lag] + m[j - lag]) + h[j - lag];
          continue;
        }
        const double *e0 = slot.envelopes[0].data(), *e1 = slot.envelopes[1].data(), *e2 = slot.envelopes[2].data();
        const double *g0 = pulls[0].data(), *g1 = pulls[1].data(), *g2 = pulls[2].data();
        for (std::size_t j = lag; j < len; ++j) {
          const std::size_t i = j - lag;
          to[i] = (dsp::PeakShaver::shaved(l[i], e0[j], g0[j]) + dsp::PeakShaver::shaved(m[i], e1[j], g1[j])) +
                  dsp::PeakShaver::shaved(h[i], e2[j], g2[j]);
        }
      }
      if (loudness_ != nullptr && p + len > lag) loudness_->written(p + len - lag);
      {
        std::lock_guard lock(mutex_);
        applied_ = k + 1;
      }
      changed_.notify_all();
    }
  }

  dsp::Multiband& stage_;
  const dsp::WindowQueue first_window_;  // the shaver's, as the pass starts
  AudioBuffer& audio_;
  const std::size_t hop_, n_, blocks_, channels_, latency_, slots_;
  LoudnessBeside* const loudness_;
  std::vector<Slot> room_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::size_t> split_;    // per band: blocks split
  std::vector<std::size_t> leveled_;  // per slot: the block whose levels it holds
  std::size_t next_level_ = 0;        // the next block to find the levels of
  std::size_t followed_ = 0;          // blocks whose envelopes are made
  std::size_t applied_ = 0;           // blocks summed into place
  bool stop_ = false;
  std::exception_ptr failure_;
  std::vector<State> after_;  // per channel, each band's sections once its thread is done
  std::vector<std::thread> workers_;
};

}  // namespace

AudioBuffer multiband_pass(AudioBuffer&& audio, dsp::MultibandParams params, std::vector<dsp::Multiband>* checkpoints,
                           unsigned threads, std::optional<std::optional<double>>* lufs) {
  const std::size_t channels = audio.channels.size();
  const bool equal = std::ranges::all_of(audio.channels, [&](const auto& c) { return c.size() == audio.len(); });
  if (threads <= 1 || channels == 0 || !equal) return multiband_pass(std::move(audio), params, checkpoints);
  dsp::Multiband stage(channels, params, audio.sample_rate);
  const std::size_t latency = stage.latency();
  const std::size_t n = audio.len();
  // The output's loudness follows the frames summed into place.
  std::optional<LoudnessBeside> loudness;
  if (lufs != nullptr) {
    std::vector<const double*> written;
    for (const auto& c : audio.channels) written.push_back(c.data());
    loudness.emplace(std::move(written), n, audio.sample_rate);
  }
  std::size_t landed = 0;
  {
    MultibandRun run(stage, audio, checkpoint_hop(audio.sample_rate), loudness ? &*loudness : nullptr);
    if (!run.start()) {
      loudness.reset();
      return multiband_pass(std::move(audio), params, checkpoints);
    }
    landed = run.follow(checkpoints);
  }
  // The delay's tail: shaver frames n … n + latency − 1 land on the last frames.
  const std::vector<std::vector<double>> rest = stage.flush();
  for (std::size_t c = 0; c < channels && c < rest.size(); ++c) {
    for (std::size_t i = 0; i < rest[c].size(); ++i) {
      const std::size_t at = n + i;
      if (at >= latency && at - latency < n) audio.channels[c][at - latency] = rest[c][i];
    }
  }
  if (loudness) {
    if (n > landed) loudness->written(n);
    *lufs = loudness->lufs();
  }
  return std::move(audio);
}

}  // namespace tarvik::core::chain
