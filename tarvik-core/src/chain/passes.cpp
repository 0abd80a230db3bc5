#include "tarvik/core/chain/passes.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <span>
#include <utility>

#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/chain/loudness_beside.hpp"
#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/progress.hpp"
#include "tarvik/core/chain/shaped_stream.hpp"
#include "tarvik/core/chain/stage_chain.hpp"
#include "tarvik/core/chain/stage_pass.hpp"
#include "tarvik/core/side_by_side.hpp"

namespace tarvik::core::chain {

namespace {

template <class Stage>
Stage full_copy(const Stage& stage) {
  return stage;
}

std::vector<std::vector<double>> no_tail(std::size_t channels) { return std::vector<std::vector<double>>(channels); }

bool of_one_length(const AudioBuffer& audio) {
  return std::ranges::all_of(audio.channels, [&](const auto& c) { return c.size() == audio.len(); });
}

}  // namespace

AudioBuffer shelf_pass(const AudioBuffer& audio, dsp::ShelfParams params, std::vector<dsp::HighShelf>* checkpoints) {
  dsp::HighShelf shelf(audio.channels.size(), params, audio.sample_rate);
  return stage_pass(audio, shelf, 0, checkpoints, full_copy<dsp::HighShelf>,
                    [&](dsp::HighShelf&) { return no_tail(audio.channels.size()); });
}

AudioBuffer multiband_pass(const AudioBuffer& audio, dsp::MultibandParams params,
                           std::vector<dsp::Multiband>* checkpoints) {
  dsp::Multiband stage(audio.channels.size(), params, audio.sample_rate);
  return stage_pass(audio, stage, stage.latency(), checkpoints, [](const dsp::Multiband& m) { return m.snapshot(); },
                    [](dsp::Multiband& m) { return m.flush(); });
}

AudioBuffer width_pass(const AudioBuffer& audio, const dsp::WidthParams& params,
                       std::vector<dsp::LowBandWidth>* checkpoints) {
  dsp::LowBandWidth stage(audio.channels.size(), params, audio.sample_rate);
  return stage_pass(audio, stage, 0, checkpoints, full_copy<dsp::LowBandWidth>,
                    [&](dsp::LowBandWidth&) { return no_tail(audio.channels.size()); });
}

AudioBuffer shelf_pass(AudioBuffer&& audio, dsp::ShelfParams params, std::vector<dsp::HighShelf>* checkpoints) {
  dsp::HighShelf shelf(audio.channels.size(), params, audio.sample_rate);
  const std::size_t channels = audio.channels.size();
  stage_pass_in_place(audio, shelf, 0, checkpoints, full_copy<dsp::HighShelf>,
                      [&](dsp::HighShelf&) { return no_tail(channels); });
  return std::move(audio);
}

AudioBuffer multiband_pass(AudioBuffer&& audio, dsp::MultibandParams params,
                           std::vector<dsp::Multiband>* checkpoints) {
  dsp::Multiband stage(audio.channels.size(), params, audio.sample_rate);
  stage_pass_in_place(audio, stage, stage.latency(), checkpoints,
                      [](const dsp::Multiband& m) { return m.snapshot(); }, [](dsp::Multiband& m) { return m.flush(); });
  return std::move(audio);
}

AudioBuffer width_pass(AudioBuffer&& audio, const dsp::WidthParams& params,
                       std::vector<dsp::LowBandWidth>* checkpoints) {
  dsp::LowBandWidth stage(audio.channels.size(), params, audio.sample_rate);
  const std::size_t channels = audio.channels.size();
  stage_pass_in_place(audio, stage, 0, checkpoints, full_copy<dsp::LowBandWidth>,
                      [&](dsp::LowBandWidth&) { return no_tail(channels); });
  return std::move(audio);
}

std::size_t latency_pre_of(const Plan& plan, std::size_t channels, double sample_rate) {
  if (!plan.multiband || !plan.multiband->shaver) return 0;
  return dsp::Multiband(channels, *plan.multiband, sample_rate).latency();
}

AudioBuffer match_pass(const AudioBuffer& audio, dsp::MatchGains gains_db, std::vector<dsp::MatchEq>* checkpoints) {
  dsp::MatchEq eq(audio.channels.size(), gains_db, audio.sample_rate);
  return stage_pass(audio, eq, 0, checkpoints, full_copy<dsp::MatchEq>,
                    [&](dsp::MatchEq&) { return no_tail(audio.channels.size()); });
}

AudioBuffer match_pass(AudioBuffer&& audio, dsp::MatchGains gains_db, std::vector<dsp::MatchEq>* checkpoints) {
  dsp::MatchEq eq(audio.channels.size(), gains_db, audio.sample_rate);
  const std::size_t channels = audio.channels.size();
  stage_pass_in_place(audio, eq, 0, checkpoints, full_copy<dsp::MatchEq>,
                      [&](dsp::MatchEq&) { return no_tail(channels); });
  return std::move(audio);
}

LimiterPass limiter_pass(const AudioBuffer& shaped, bool traced, std::vector<dsp::Limiter>* checkpoints,
                         preview::AnalysisProgress* progress, double ceiling_dbtp, double gain_db,
                         double lookahead_ms) {
  return limiter_pass_into({}, shaped, traced, checkpoints, progress, ceiling_dbtp, gain_db, lookahead_ms);
}

namespace {

// The peak estimates of a limiter pass, one-second block by block, computed
// ahead of the pass on helper threads into a ring of slots: block k goes to
// slot k mod slots once the pass has let go of block k − slots. `Slot` is
// what `fill(k, slot)` makes of block k.
template <class Slot>
class EstimatesAhead {
 public:
  using Fill = std::function<void(std::size_t, Slot&)>;

  EstimatesAhead(std::size_t blocks, unsigned helpers, Fill fill)
      : fill_(std::move(fill)), blocks_(blocks), slots_(std::max<std::size_t>(2, 2 * std::size_t{helpers})),
        room_(slots_), ready_(slots_, SIZE_MAX) {
    try {
      for (unsigned w = 0; w < helpers; ++w) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer helpers; with none the pass computes its own.
    }
  }

  ~EstimatesAhead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }

  EstimatesAhead(const EstimatesAhead&) = delete;
  EstimatesAhead& operator=(const EstimatesAhead&) = delete;

  // The estimates of block k, once made; a helper's failure is thrown here.
  const Slot& wait(std::size_t k) {
    const std::size_t slot = k % slots_;
    if (workers_.empty()) {
      fill_(k, room_[slot]);
    } else {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return failure_ || ready_[slot] == k; });
      if (failure_) std::rethrow_exception(failure_);
    }
    return room_[slot];
  }

  // The pass is done with block k: its slot can take block k + slots.
  void release(std::size_t k) {
    {
      std::lock_guard lock(mutex_);
      released_ = k + 1;
    }
    changed_.notify_all();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || failure_ || (next_ < blocks_ && next_ < released_ + slots_); });
      if (stop_ || failure_ || next_ >= blocks_) return;
      const std::size_t k = next_++;
      lock.unlock();
      std::exception_ptr thrown;
      try {
        fill_(k, room_[k % slots_]);
      } catch (...) {
        thrown = std::current_exception();
      }
      lock.lock();
      if (thrown) {
        if (!failure_) failure_ = thrown;
      } else {
        ready_[k % slots_] = k;
      }
      changed_.notify_all();
    }
  }

  const Fill fill_;
  const std::size_t blocks_, slots_;
  std::vector<Slot> room_;  // a slot is written by one helper, then read by the pass
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::size_t> ready_;  // the block each slot holds, SIZE_MAX for none
  std::size_t next_ = 0;            // the next block to make
  std::size_t released_ = 0;        // blocks the pass is done with
  bool stop_ = false;
  std::exception_ptr failure_;
  std::vector<std::jthread> workers_;  // last: joined before the rest goes
};

// What the helpers make of one block of a limiter pass.
struct Ahead {
  std::vector<double> estimates;             // traced: of the warming frames, then the block's
  dsp::BoundedEstimates bounded, before;     // untraced: the block's, and the warming frames'
  std::vector<double> required;              // untraced: each frame's window minimum
  dsp::WindowQueue window;                   // after the block's last frame
  double prev = 0.0;                         // the block's last peak estimate
};

// The limiter pass with each block's estimates made ahead (the exact ones
// of a traced pass, else the bounded ones of an untraced pass), its output
// written in place into `room` (the delay's frames dropped as they come, not
// moved off the front at the end) and, with `measure`, its loudness
// measured beside it. The channels must be of one length.
LimiterPass pass_ahead(PassRoom room, const AudioBuffer& shaped, bool traced, std::vector<dsp::Limiter>* checkpoints,
                       preview::AnalysisProgress* progress, double ceiling_dbtp, double gain_db, double lookahead_ms,
                       unsigned threads, bool measure) {
  const std::size_t channels = shaped.channels.size();
  const std::size_t n = shaped.len();
  const std::size_t hop = checkpoint_hop(shaped.sample_rate);
  const std::size_t blocks = (n + hop - 1) / hop;
  Chain chain(channels, shaped.sample_rate, dsp::Limiter(channels, shaped.sample_rate, ceiling_dbtp, lookahead_ms),
              std::pow(10.0, gain_db / 20.0));
  const std::size_t latency = chain.limiter.latency();

  LimiterPass pass;
  pass.channels = std::move(room.channels);
  pass.channels.resize(channels);
  for (auto& c : pass.channels) c.resize(n);
  if (traced) {
    pass.trace = std::move(room.trace);
    pass.trace->resize(n + latency);
  }
  std::optional<LoudnessBeside> loudness;
  if (measure) {
    std::vector<const double*> written;
    for (const auto& c : pass.channels) written.push_back(c.data());
    loudness.emplace(std::move(written), n, shaped.sample_rate);
  }
  std::size_t made = 0;    // output frames so far, the delay's included
  std::size_t entries = 0;  // trace entries so far
  const auto land = [&](const std::vector<std::vector<double>>& out, const std::vector<double>& required) {
    const std::size_t len = out.empty() ? 0 : out[0].size();
    // Output frame made + i lands on frame made + i − latency, within n.
    const std::size_t skip = made < latency ? std::min(len, latency - made) : 0;
    const std::size_t at = made + skip - latency;
    const std::size_t count = at < n ? std::min(len - skip, n - at) : 0;
    for (std::size_t c = 0; c < channels; ++c) {
      std::copy_n(out[c].begin() + static_cast<std::ptrdiff_t>(skip), count,
                  pass.channels[c].begin() + static_cast<std::ptrdiff_t>(at));
    }
    made += len;
    if (count > 0 && loudness) loudness->written(at + count);
    if (traced) {
      if (entries + required.size() > pass.trace->size()) pass.trace->resize(entries + required.size());
      std::copy(required.begin(), required.end(), pass.trace->begin() + static_cast<std::ptrdiff_t>(entries));
      entries += required.size();
    }
  };

  if (progress != nullptr) progress->start_limiter_pass();
  {
    // The helpers make each block's peak estimates and, from them, each
    // frame's window minimum (the trace's `required`), warming a window of
    // their own over the frames just before the block. This thread runs the
    // gain recursion alone, then gains the delayed input into place; the
    // limiter's state at a checkpoint is put together from its parts.
    const dsp::Limiter scout = chain.limiter;
    const double gain = chain.gain;
    const std::size_t warm = scout.lookahead() + 2;
    const dsp::LimiterRecursion start = scout.recursion();
    const auto fill = [&](std::size_t k, Ahead& s) {
      const std::size_t p = k * hop;
      const std::size_t len = std::min(hop, n - p);
      std::size_t back = 0;  // frames before the block that warm its window
      if (traced) {
        back = k == 0 ? 0 : std::min(p, warm);
        s.estimates.resize(back + len);
        scout.traced_estimates(shaped.channels, gain, p - back, s.estimates);
      } else {
        scout.bounded_estimates(shaped.channels, gain, p, len, s.bounded);
        if (k > 0) {
          // The cheap bounds depend on where the chunks start: the frames
          // before the block are taken from the previous block's last chunks.
          const std::size_t chunks = (hop - std::min(hop, warm)) / dsp::Limiter::chunk;
          const std::size_t from = p - hop + chunks * dsp::Limiter::chunk;
          back = p - from;
          scout.bounded_estimates(shaped.channels, gain, from, back, s.before);
        }
      }
      const double* estimates = traced ? s.estimates.data() + back : s.bounded.values.data();
      const double* before = traced ? s.estimates.data() : s.before.values.data();
      s.window = k == 0 ? start.window : dsp::WindowQueue(warm);
      double prev = start.prev_peak;
      for (std::size_t m = 0; m < back; ++m) scout.window_step(s.window, prev, p - back + m, before[m]);
      double* required = traced ? pass.trace->data() + p : (s.required.resize(len), s.required.data());
      for (std::size_t i = 0; i < len; ++i) required[i] = scout.window_step(s.window, prev, p + i, estimates[i]);
      s.prev = prev;
    };
    EstimatesAhead<Ahead> ahead(blocks, threads - 1, fill);

    dsp::LimiterRecursion run = start;
    // The limiter as a pass reaches it after `frames` frames.
    const auto state_at = [&](std::size_t frames) {
      dsp::Limiter at = scout;
      at.resume(shaped.channels, gain, frames, run);
      return at;
    };
    std::vector<double> gains(hop);
    for (std::size_t k = 0; k < blocks; ++k) {
      const std::size_t p = k * hop;
      const std::size_t len = std::min(hop, n - p);
      if (progress != nullptr) progress->set_fraction(static_cast<double>(p) / static_cast<double>(n));
      if (checkpoints != nullptr) checkpoints->push_back(state_at(p));
      const Ahead& s = ahead.wait(k);
      const double* required = traced ? pass.trace->data() + p : s.required.data();
      for (std::size_t i = 0; i < len; ++i) {
        const double j = required[i];
        gains[i] = run.computer.step(j < 1.0 ? j : 1.0);  // a NaN J counts as 1.0
      }
      run.window = s.window;
      run.prev_peak = s.prev;
      if (traced) {
        run.exact_frames += p + len > dsp::Limiter::centre ? p + len - std::max(p, dsp::Limiter::centre) : 0;
      } else {
        run.fast_frames += s.bounded.fast_frames;
        run.exact_frames += s.bounded.exact_frames;
      }
      ahead.release(k);
      // Frame p + i comes out `latency` frames later, gained.
      const std::size_t skip = p < latency ? std::min(len, latency - p) : 0;
      const std::size_t at = p + skip - latency;
      const std::size_t count = len - skip;
      for (std::size_t c = 0; c < channels; ++c) {
        const double* in = shaped.channels[c].data() + at;
        double* out = pass.channels[c].data() + at;
        const double* g = gains.data() + skip;
        for (std::size_t i = 0; i < count; ++i) out[i] = dsp::Limiter::gained(g[i], in[i] * gain);
      }
      made += len;
      if (count > 0 && loudness) loudness->written(at + count);
    }
    entries = traced ? n : 0;
    chain.limiter = state_at(n);
  }
  dsp::LimiterTrace block_trace;
  if (progress != nullptr) progress->set_fraction(1.0);
  const std::vector<std::vector<double>> tail = traced ? chain.flush_traced(block_trace) : chain.flush();
  if (!traced) block_trace.required.clear();
  land(tail, block_trace.required);
  const std::size_t length = std::min(made - std::min(latency, made), n);
  if (loudness) {
    if (length == n) {
      pass.lufs = loudness->lufs();
    } else {
      loudness.reset();
    }
  }
  for (auto& c : pass.channels) c.resize(length);
  if (traced) pass.trace->resize(entries);
  if (measure && !pass.lufs) pass.lufs = analysis::integrated_loudness(pass.channels, shaped.sample_rate, threads);
  return pass;
}

}  // namespace


namespace {

// The gain and the limiter over `shaped` one second at a time, each block
// read out before anything is landed: `land(out, skip, at, count)` receives
// the delayed output of each block and of the flush, `count` frames of it
// from `skip` on belonging to input frames from `at` (the delay's frames and
// those past the input's end left out), at most up to the last frame read.
// With `tail_only`, the trace keeps the flush's entries alone; `entries`,
// when given, takes every entry a block at a time.
//
// The signal is `n` frames of `channels` channels at `sample_rate` Hz, each
// block's frames [from, to) put into the block by `read(from, to, block)`,
// blocks asked for in order.
template <class Read, class Land>
void limiter_blocks_of(std::size_t channels, std::size_t n, double sample_rate, Read read, std::vector<double>* trace,
                       std::vector<dsp::Limiter>* checkpoints, preview::AnalysisProgress* progress,
                       double ceiling_dbtp, double gain_db, double lookahead_ms, Land land, bool tail_only = false,
                       const TraceTaker* entries = nullptr) {
  const std::size_t hop = checkpoint_hop(sample_rate);
  Chain chain(channels, sample_rate, dsp::Limiter(channels, sample_rate, ceiling_dbtp, lookahead_ms),
              std::pow(10.0, gain_db / 20.0));
  const std::size_t latency = chain.limiter.latency();
  dsp::LimiterTrace block_trace;
  if (trace != nullptr) {
    trace->reserve(tail_only ? latency : n + latency);
    block_trace.gains.reserve(hop);
    block_trace.required.reserve(hop);
  }
  std::size_t made = 0;  // output frames so far, the delay's included
  const auto place = [&](const std::vector<std::vector<double>>& out) {
    const std::size_t len = out.empty() ? 0 : out[0].size();
    const std::size_t skip = made < latency ? std::min(len, latency - made) : 0;
    const std::size_t at = made + skip - latency;
    const std::size_t count = at < n ? std::min(len - skip, n - at) : 0;
    made += len;
    if (count > 0) land(out, skip, at, count);
  };
  if (progress != nullptr) progress->start_limiter_pass();
  std::vector<std::vector<double>> block;
  for (std::size_t p = 0; p < n; p += hop) {
    if (progress != nullptr) progress->set_fraction(static_cast<double>(p) / static_cast<double>(n));
    if (checkpoints != nullptr) checkpoints->push_back(chain.limiter);
    read(p, std::min(p + hop, n), block);
    chain.shape_and_gain(block);
    if (trace != nullptr) {
      block_trace.gains.clear();
      block_trace.required.clear();
      chain.limiter.process_block_traced(block, block_trace);
      if (!tail_only) trace->insert(trace->end(), block_trace.required.begin(), block_trace.required.end());
      if (entries != nullptr) (*entries)(block_trace.required);
    } else {
      chain.limiter.process_block(block);
    }
    place(block);
  }
  if (progress != nullptr) progress->set_fraction(1.0);
  if (trace != nullptr) {
    place(chain.flush_traced(block_trace));
    trace->insert(trace->end(), block_trace.required.begin(), block_trace.required.end());
    if (entries != nullptr) (*entries)(block_trace.required);
  } else {
    place(chain.flush());
  }
}

// The same over a whole shaped signal.
template <class Land>
void limiter_blocks(const AudioBuffer& shaped, std::vector<double>* trace, std::vector<dsp::Limiter>* checkpoints,
                    preview::AnalysisProgress* progress, double ceiling_dbtp, double gain_db, double lookahead_ms,
                    Land land, bool tail_only = false, const TraceTaker* entries = nullptr) {
  limiter_blocks_of(
      shaped.channels.size(), shaped.len(), shaped.sample_rate,
      [&](std::size_t from, std::size_t to, std::vector<std::vector<double>>& block) {
        copy_range(shaped.channels, from, to, block);
      },
      trace, checkpoints, progress, ceiling_dbtp, gain_db, lookahead_ms, land, tail_only, entries);
}

// The one-second blocks of a shaped-signal stream, cut from its stretches
// (whole seconds each), in order.
class StreamBlocks {
 public:
  explicit StreamBlocks(preview::ShapedStream& stream) : stream_(stream) {}

  void operator()(std::size_t from, std::size_t to, std::vector<std::vector<double>>& block) {
    while (from >= end_) {
      start_ = stream_.position();
      held_ = stream_.next();
      if (held_.empty()) throw std::logic_error("a shaped-signal stream ended before its length");
      end_ = start_ + held_[0].size();
    }
    if (from < start_ || to > end_) throw std::logic_error("a block across two stretches of a shaped-signal stream");
    block.resize(held_.size());
    for (std::size_t c = 0; c < held_.size(); ++c) {
      block[c].assign(held_[c].begin() + static_cast<std::ptrdiff_t>(from - start_),
                      held_[c].begin() + static_cast<std::ptrdiff_t>(to - start_));
    }
  }

 private:
  preview::ShapedStream& stream_;
  std::span<const std::vector<double>> held_;
  std::size_t start_ = 0, end_ = 0;  // frames of the stretch in hand
};

// The first traced pass's measurement over a signal of `channels` channels
// at `sample_rate` Hz that `run(trace, land)` passes through the limiter
// blocks: its loudness from the landed frames, the trace's flush entries
// alone kept.
template <class Run>
LimiterPass traced_measure_of(std::size_t channels, double sample_rate, Run run) {
  LimiterPass pass;
  pass.trace.emplace();
  analysis::BlockEnergies energies(channels, sample_rate);
  run(&*pass.trace, [&](const std::vector<std::vector<double>>& out, std::size_t skip, std::size_t, std::size_t count) {
    energies.push_frames(out, skip, count);
  });
  // As the kept render would be measured: nothing without channels.
  if (channels == 0) {
    pass.lufs = std::optional<double>{};
  } else {
    pass.lufs = analysis::integrate_block_energies(energies.energies);
  }
  return pass;
}

// A taker that keeps every entry in `entries` rounded to a 32-bit float
// (room made for `count`); none without a list.
std::optional<TraceTaker> rounded_into(std::vector<float>* entries, std::size_t count) {
  if (entries == nullptr) return std::nullopt;
  entries->clear();
  entries->reserve(count);
  return TraceTaker([entries](std::span<const double> required) {
    entries->insert(entries->end(), required.begin(), required.end());
  });
}

}  // namespace

LimiterPass limiter_pass_into(std::vector<std::vector<double>> room, const AudioBuffer& shaped, bool traced,
                              std::vector<dsp::Limiter>* checkpoints, preview::AnalysisProgress* progress,
                              double ceiling_dbtp, double gain_db, double lookahead_ms) {
  LimiterPass pass;
  pass.channels = std::move(room);
  pass.channels.resize(shaped.channels.size());
  for (auto& c : pass.channels) {
    c.clear();
    c.reserve(shaped.len());
  }
  if (traced) pass.trace.emplace();
  limiter_blocks(shaped, traced ? &*pass.trace : nullptr, checkpoints, progress, ceiling_dbtp, gain_db, lookahead_ms,
                 [&](const std::vector<std::vector<double>>& out, std::size_t skip, std::size_t, std::size_t count) {
                   for (std::size_t c = 0; c < out.size(); ++c) {
                     const auto from = out[c].begin() + static_cast<std::ptrdiff_t>(skip);
                     pass.channels[c].insert(pass.channels[c].end(), from, from + static_cast<std::ptrdiff_t>(count));
                   }
                 });
  return pass;
}

LimiterPass traced_limiter_measure(const AudioBuffer& shaped, std::vector<dsp::Limiter>* checkpoints,
                                   preview::AnalysisProgress* progress, double ceiling_dbtp, double gain_db,
                                   double lookahead_ms, std::vector<float>* entries) {
  const std::size_t latency = dsp::limiter_latency(shaped.sample_rate, lookahead_ms);
  const std::optional<TraceTaker> take = rounded_into(entries, shaped.len() + latency);
  return traced_limiter_measure(shaped, checkpoints, progress, ceiling_dbtp, gain_db, lookahead_ms,
                                take ? *take : TraceTaker());
}

LimiterPass traced_limiter_measure(const AudioBuffer& shaped, std::vector<dsp::Limiter>* checkpoints,
                                   preview::AnalysisProgress* progress, double ceiling_dbtp, double gain_db,
                                   double lookahead_ms, const TraceTaker& take_entries) {
  return traced_measure_of(shaped.channels.size(), shaped.sample_rate, [&](std::vector<double>* trace, auto land) {
    limiter_blocks(shaped, trace, checkpoints, progress, ceiling_dbtp, gain_db, lookahead_ms, land, true,
                   take_entries ? &take_entries : nullptr);
  });
}

LimiterPass traced_limiter_measure(preview::ShapedStream& shaped, std::vector<dsp::Limiter>* checkpoints,
                                   preview::AnalysisProgress* progress, double ceiling_dbtp, double gain_db,
                                   double lookahead_ms, std::vector<float>* entries) {
  const std::size_t latency = dsp::limiter_latency(shaped.sample_rate(), lookahead_ms);
  const std::optional<TraceTaker> take = rounded_into(entries, shaped.frames() + latency);
  return traced_limiter_measure(shaped, checkpoints, progress, ceiling_dbtp, gain_db, lookahead_ms,
                                take ? *take : TraceTaker());
}

LimiterPass traced_limiter_measure(preview::ShapedStream& shaped, std::vector<dsp::Limiter>* checkpoints,
                                   preview::AnalysisProgress* progress, double ceiling_dbtp, double gain_db,
                                   double lookahead_ms, const TraceTaker& take_entries) {
  const std::size_t channels = shaped.channels();
  const double rate = shaped.sample_rate();
  return traced_measure_of(channels, rate, [&](std::vector<double>* trace, auto land) {
    limiter_blocks_of(channels, shaped.frames(), rate, StreamBlocks(shaped), trace, checkpoints, progress,
                      ceiling_dbtp, gain_db, lookahead_ms, land, true, take_entries ? &take_entries : nullptr);
  });
}

std::vector<std::vector<double>> limiter_pass_in_place(AudioBuffer&& shaped, std::vector<dsp::Limiter>* checkpoints,
                                                       preview::AnalysisProgress* progress, double ceiling_dbtp,
                                                       double gain_db, double lookahead_ms) {
  std::size_t length = 0;
  // A block is copied out before its output lands, and the output lands
  // behind it: no frame is overwritten before it is read.
  limiter_blocks(shaped, nullptr, checkpoints, progress, ceiling_dbtp, gain_db, lookahead_ms,
                 [&](const std::vector<std::vector<double>>& out, std::size_t skip, std::size_t at, std::size_t count) {
                   for (std::size_t c = 0; c < out.size(); ++c) {
                     std::copy_n(out[c].begin() + static_cast<std::ptrdiff_t>(skip), count,
                                 shaped.channels[c].begin() + static_cast<std::ptrdiff_t>(at));
                   }
                   length = at + count;
                 });
  for (auto& c : shaped.channels) c.resize(std::min(c.size(), length));
  return std::move(shaped.channels);
}

void limiter_pass_streamed(preview::ShapedStream& shaped, std::vector<dsp::Limiter>* checkpoints,
                           preview::AnalysisProgress* progress, double ceiling_dbtp, double gain_db,
                           double lookahead_ms, const MasterTaker& take) {
  const std::size_t channels = shaped.channels();
  limiter_blocks_of(channels, shaped.frames(), shaped.sample_rate(), StreamBlocks(shaped), nullptr, checkpoints,
                    progress, ceiling_dbtp, gain_db, lookahead_ms,
                    [&](const std::vector<std::vector<double>>& out, std::size_t skip, std::size_t at,
                        std::size_t count) { take(out, skip, at, count); });
}

PassRoom pass_room(std::size_t channels, std::size_t frames, std::size_t trace_entries) {
  PassRoom room;
  room.channels.resize(channels);
  // Each vector filled on a thread of its own: the pages are faulted in there.
  side_by_side(channels + 1, static_cast<unsigned>(channels + 1), [&](std::size_t i) {
    if (i < channels) room.channels[i].assign(frames, 0.0);
    else room.trace.assign(trace_entries, 0.0);
  });
  return room;
}

LimiterPass traced_limiter_pass(const AudioBuffer& shaped, std::vector<dsp::Limiter>* checkpoints,
                                preview::AnalysisProgress* progress, double ceiling_dbtp, double gain_db,
                                double lookahead_ms, unsigned threads, PassRoom room, bool measure) {
  if (threads <= 1 || shaped.channels.empty() || !of_one_length(shaped)) {
    LimiterPass pass = limiter_pass(shaped, true, checkpoints, progress, ceiling_dbtp, gain_db, lookahead_ms);
    if (measure) pass.lufs = analysis::integrated_loudness(pass.channels, shaped.sample_rate, threads);
    return pass;
  }
  return pass_ahead(std::move(room), shaped, true, checkpoints, progress, ceiling_dbtp, gain_db, lookahead_ms, threads,
                    measure);
}

LimiterPass limiter_pass_ahead(std::vector<std::vector<double>> room, const AudioBuffer& shaped,
                               std::vector<dsp::Limiter>* checkpoints, preview::AnalysisProgress* progress,
                               double ceiling_dbtp, double gain_db, double lookahead_ms, unsigned threads,
                               bool measure) {
  if (threads <= 1 || shaped.channels.empty() || !of_one_length(shaped)) {
    LimiterPass pass =
        limiter_pass_into(std::move(room), shaped, false, checkpoints, progress, ceiling_dbtp, gain_db, lookahead_ms);
    if (measure) pass.lufs = analysis::integrated_loudness(pass.channels, shaped.sample_rate, threads);
    return pass;
  }
  PassRoom into;
  into.channels = std::move(room);
  return pass_ahead(std::move(into), shaped, false, checkpoints, progress, ceiling_dbtp, gain_db, lookahead_ms, threads,
                    measure);
}

}  // namespace tarvik::core::chain
