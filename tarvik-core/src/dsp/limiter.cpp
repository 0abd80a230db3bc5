#include "tarvik/core/dsp/limiter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/dsp/gain_computer.hpp"
#include "tarvik/core/dsp/smoothing.hpp"
#include "tarvik/core/numeric.hpp"

namespace tarvik::core::dsp {

namespace {

constexpr std::size_t chunk = Limiter::chunk;
constexpr std::size_t past = Limiter::taps - 1;  // staged samples before a chunk

// Larger of two magnitudes where `v` may be NaN (then `acc` is kept).
inline double keep_larger(double acc, double v) { return v > acc ? v : acc; }

// The lookahead L in frames. NaN lookahead takes the shortest one rather
// than a zero-length window.
std::size_t lookahead_frames(double sample_rate, double lookahead_ms) {
  const double ms = std::fmin(std::fmax(lookahead_ms, 1.5), 5.0);
  return std::max<std::size_t>(1, round_frames(sample_rate * (ms / 1000.0)));
}

}  // namespace

std::size_t limiter_latency(double sample_rate, double lookahead_ms) {
  return lookahead_frames(sample_rate, lookahead_ms) + Limiter::centre;
}

bool LimiterScratch::fits(std::size_t channels) const {
  return staging.size() == channels && largest.size() == past + chunk;
}

void LimiterScratch::size_for(std::size_t channels) {
  staging.assign(channels, std::vector<double>(past + chunk, 0.0));
  largest.assign(past + chunk, 0.0);
  rising.assign(past + chunk, 0.0);
  falling.assign(past + chunk, 0.0);
  estimate.assign(chunk, 0.0);
  points.assign(chunk, 0.0);
  gains.assign(chunk, 0.0);
  exact.assign(chunk, 0);
}

Limiter::Limiter(std::size_t channel_count, double sample_rate, double ceiling_dbtp, double lookahead_ms)
    : channels_(channel_count) {
  const double fs = sample_rate;
  lookahead_ = lookahead_frames(fs, lookahead_ms);
  latency_ = lookahead_ + centre;

  phases_ = fs <= 48000.0 ? 8 : (fs <= 96000.0 ? 4 : 2);
  kernels_ = analysis::polyphase_kernel(phases_);
  for (const auto& k : kernels_) {
    double sum = 0.0;
    for (const double tap : k) sum += std::fabs(tap);
    bound_ = std::fmax(bound_, sum);
  }

  release_table_.resize(257);
  for (std::size_t i = 0; i < release_table_.size(); ++i) {
    release_table_[i] = smoothing_coef(fs * 0.03 + (fs * 0.4 - fs * 0.03) * static_cast<double>(i) / 256.0);
  }
  attack_coef_ = smoothing_coef(static_cast<double>(lookahead_) / 20.0);
  fast_release_coef_ = smoothing_coef(fs * 0.03);
  activity_coef_ = smoothing_coef(fs * 0.2);
  target_ = std::pow(10.0, (ceiling_dbtp - 0.3) / 20.0);

  history_.assign(channels_, std::vector<double>(taps, 0.0));
  delay_.assign(channels_, std::vector<double>(latency_, 0.0));
  current_.assign(channels_, 0.0);
  // At most L + 2 entries are ever queued (L + 1 in the window and the one
  // being added), so the ring never grows.
  window_ = WindowQueue(lookahead_ + 2);

  scratch_.size_for(channels_);
}

void Limiter::run_block(std::span<std::vector<double>> block, LimiterTrace* trace) {
  const std::size_t used = std::min(block.size(), channels_);
  if (used == 0) return;
  std::size_t len = block[0].size();
  for (std::size_t c = 1; c < used; ++c) len = std::min(len, block[c].size());
  if (len > 0 && !scratch_.fits(channels_)) scratch_.size_for(channels_);  // a copy's first block
  for (std::size_t from = 0; from < len; from += chunk) run_chunk(block, used, from, std::min(chunk, len - from), trace);
}

void Limiter::process_block_estimated(std::span<std::vector<double>> block, std::span<const double> estimates,
                                      LimiterTrace* trace) {
  const std::size_t used = std::min(block.size(), channels_);
  if (used == 0) return;
  std::size_t len = block[0].size();
  for (std::size_t c = 1; c < used; ++c) len = std::min(len, block[c].size());
  if (estimates.size() < len) throw std::invalid_argument("fewer peak estimates than frames");
  if (len > 0 && !scratch_.fits(channels_)) scratch_.size_for(channels_);
  for (std::size_t from = 0; from < len; from += chunk)
    run_chunk(block, used, from, std::min(chunk, len - from), trace, estimates.data() + from);
}

void Limiter::run_chunk(std::span<std::vector<double>> block, std::size_t used, std::size_t from, std::size_t count,
                        LimiterTrace* trace, const double* estimates, bool bounded) {
  stage_chunk(block, used, from, count);
  if (bounded) {
    // The estimates exactly as bound_peaks and exact_peaks leave them; the
    // block's caller counts their kinds.
    std::copy_n(estimates, count, scratch_.estimate.begin());
  } else {
    const std::size_t exact_frames = trace != nullptr || estimates != nullptr
                                         ? mark_all_exact(count)
                                         : bound_peaks(scratch_, used, count, frames_, fast_count_);
    exact_count_ += exact_frames;
    if (estimates != nullptr) {
      auto& estimate = scratch_.estimate;
      for (std::size_t i = 0; i < count; ++i) estimate[i] = scratch_.exact[i] ? estimates[i] : 0.0;
    } else if (exact_frames > 0) {
      exact_peaks(scratch_, used, count);
    }
  }
  run_gains(count, trace);
  delay_and_apply(block, used, from, count);
}

void Limiter::process_block_bounded(std::span<std::vector<double>> block, const BoundedEstimates& estimates) {
  const std::size_t used = std::min(block.size(), channels_);
  if (used == 0) return;
  std::size_t len = block[0].size();
  for (std::size_t c = 1; c < used; ++c) len = std::min(len, block[c].size());
  if (estimates.values.size() < len) throw std::invalid_argument("fewer peak estimates than frames");
  if (len > 0 && !scratch_.fits(channels_)) scratch_.size_for(channels_);
  fast_count_ += estimates.fast_frames;
  exact_count_ += estimates.exact_frames;
  for (std::size_t from = 0; from < len; from += chunk)
    run_chunk(block, used, from, std::min(chunk, len - from), nullptr, estimates.values.data() + from, true);
}

void Limiter::bounded_estimates(std::span<const std::vector<double>> input, double gain, std::size_t from,
                                std::size_t count, BoundedEstimates& out) const {
  // Staged chunk by chunk from `from` as run_chunk stages a block starting
  // there (47 samples before each chunk, silence before the start and after
  // the end), then bounded and computed by the pass's own two steps.
  const std::size_t used = std::min(input.size(), channels_);
  const std::size_t n = used == 0 ? 0 : input[0].size();
  if (!out.scratch.fits(channels_)) out.scratch.size_for(channels_);
  out.values.resize(count);
  out.fast_frames = 0;
  out.exact_frames = 0;
  LimiterScratch& s = out.scratch;
  for (std::size_t start = 0; start < count; start += chunk) {
    const std::size_t len = std::min(chunk, count - start);
    const std::size_t first = from + start;
    for (std::size_t c = 0; c < used; ++c) {
      const std::vector<double>& x = input[c];
      double* st = s.staging[c].data();
      for (std::size_t k = 0; k < past + len; ++k) {
        const std::size_t at = first + k;  // staged k holds frame first + k − past
        st[k] = at >= past && at - past < n ? x[at - past] * gain : 0.0;
      }
    }
    const std::size_t exact_frames = bound_peaks(s, used, len, first, out.fast_frames);
    out.exact_frames += exact_frames;
    if (exact_frames > 0) exact_peaks(s, used, len);
    std::copy_n(s.estimate.begin(), len, out.values.begin() + static_cast<std::ptrdiff_t>(start));
  }
}

void Limiter::traced_estimates(std::span<const std::vector<double>> input, double gain, std::size_t from,
                               std::span<double> out) const {
  traced_estimates(input, 0, input.empty() ? 0 : input[0].size(), gain, from, out);
}

void Limiter::traced_estimates(std::span<const std::vector<double>> input, std::size_t first_held, std::size_t frames,
                               double gain, std::size_t from, std::span<double> out) const {
  const std::size_t held = input.empty() ? 0 : input[0].size();
  const std::size_t lo = std::min(from - std::min(from, past), frames);
  const std::size_t hi = std::min(from + out.size(), frames);
  if (lo < hi && (lo < first_held || hi > first_held + held))
    throw std::invalid_argument("the window does not hold the frames the estimates read");
  // The staged window of every frame as run_chunk stages it (47 samples
  // before the frame, silence before the start and after the end), then
  // exact_peaks' maxima in its order: channel by channel, the centre sample,
  // then the phases. Each interpolated point is the same 48-term sum
  // whichever run it is computed in.
  const std::size_t used = std::min(input.size(), channels_);
  const std::size_t n = used == 0 ? 0 : frames;
  std::fill(out.begin(), out.end(), 0.0);
  std::vector<double> staged, points;
  for (std::size_t start = 0; start < out.size(); start += chunk) {
    const std::size_t count = std::min(chunk, out.size() - start);
    const std::size_t first = from + start;  // frame of the run's first estimate
    // Frames before the centre have no estimate.
    const std::size_t skip = first >= centre ? 0 : std::min(count, centre - first);
    if (skip == count) continue;
    const std::size_t run = count - skip;
    double* est = out.data() + start + skip;
    staged.resize(past + run);
    points.resize(run);
    for (std::size_t c = 0; c < used; ++c) {
      const std::vector<double>& x = input[c];
      // Staged index k holds frame first + skip + k − past.
      const std::size_t base = first + skip;
      for (std::size_t k = 0; k < past + run; ++k) {
        const std::size_t at = base + k;
        staged[k] = at >= past && at - past < n ? x[at - past - first_held] * gain : 0.0;
      }
      const double* w = staged.data();
      for (std::size_t i = 0; i < run; ++i) est[i] = keep_larger(est[i], std::fabs(w[i + centre - 1]));
      for (std::size_t p = 1; p < phases_; ++p) {
        analysis::interpolate_magnitudes(w, kernels_[p].data(), run, points.data());
        for (std::size_t i = 0; i < run; ++i) est[i] = keep_larger(est[i], points[i]);
      }
    }
  }
}

void Limiter::stage_chunk(std::span<const std::vector<double>> block, std::size_t used, std::size_t from,
                          std::size_t count) {
  // Each channel's window: its 47 newest history samples, then the chunk.
  // Frame i of the chunk sees staged samples i … i + 47 as its history.
  for (std::size_t c = 0; c < used; ++c) {
    auto& st = scratch_.staging[c];
    const auto& h = history_[c];
    for (std::size_t k = 0; k < past; ++k) st[k] = h[(history_pos_ + 1 + k) % taps];
    std::copy_n(block[c].begin() + static_cast<std::ptrdiff_t>(from), count, st.begin() + past);
  }
}

std::size_t Limiter::mark_all_exact(std::size_t count) {
  // A traced pass computes every estimate exactly, so that its trace does
  // not depend on which frames the cheap bound could have settled. Frames
  // before the 24th have no estimate.
  auto& estimate = scratch_.estimate;
  auto& exact = scratch_.exact;
  std::size_t exact_frames = 0;
  for (std::size_t i = 0; i < count; ++i) {
    exact[i] = frames_ + i >= centre;
    estimate[i] = 0.0;
    exact_frames += exact[i];
  }
  return exact_frames;
}

std::size_t Limiter::bound_peaks(LimiterScratch& s, std::size_t used, std::size_t count, std::uint64_t first,
                                 std::uint64_t& fast) const {
  // Largest |sample| over the channels per staged frame (NaN ignored), then
  // its maximum over each frame's 48-sample history by prefix and suffix
  // maxima within runs of 48 (three comparisons per frame). Where that bound
  // keeps under the target it is the frame's estimate; elsewhere the frame
  // is marked for an exact one.
  const std::size_t staged = past + count;
  auto& largest = s.largest;
  auto& rising = s.rising;
  auto& falling = s.falling;
  auto& estimate = s.estimate;
  auto& exact = s.exact;
  double* __restrict big = largest.data();
  std::fill_n(big, staged, 0.0);
  for (std::size_t c = 0; c < used; ++c) {
    const double* __restrict x = s.staging[c].data();
    for (std::size_t k = 0; k < staged; ++k) big[k] = keep_larger(big[k], std::fabs(x[k]));
  }
  for (std::size_t r = 0; r < staged; r += taps) {
    const std::size_t e = std::min(r + taps, staged);
    rising[r] = largest[r];
    for (std::size_t k = r + 1; k < e; ++k) rising[k] = std::max(rising[k - 1], largest[k]);
    falling[e - 1] = largest[e - 1];
    for (std::size_t k = e - 1; k > r; --k) falling[k - 1] = std::max(falling[k], largest[k - 1]);
  }
  std::size_t exact_frames = 0;
  for (std::size_t i = 0; i < count; ++i) {
    exact[i] = 0;
    estimate[i] = 0.0;
    if (first + i < centre) continue;
    const double cheap = std::max(falling[i], rising[i + past]) * bound_;
    if (cheap < target_) {
      estimate[i] = cheap;
      ++fast;
    } else {
      exact[i] = 1;
      ++exact_frames;
    }
  }
  return exact_frames;
}

void Limiter::exact_peaks(LimiterScratch& s, std::size_t used, std::size_t count) const {
  // Run by run of frames that need them: the centre sample and the points
  // p/phases after it, over every channel.
  const auto& exact = s.exact;
  for (std::size_t a = 0; a < count;) {
    if (!exact[a]) {
      ++a;
      continue;
    }
    std::size_t b = a;
    while (b < count && exact[b]) ++b;
    const std::size_t n = b - a;
    double* __restrict est = s.estimate.data() + a;
    const double* __restrict pts = s.points.data();
    for (std::size_t c = 0; c < used; ++c) {
      const double* w = s.staging[c].data() + a;
      for (std::size_t i = 0; i < n; ++i) est[i] = keep_larger(est[i], std::fabs(w[i + centre - 1]));
      for (std::size_t p = 1; p < phases_; ++p) {
        analysis::interpolate_magnitudes(w, kernels_[p].data(), n, s.points.data());
        for (std::size_t i = 0; i < n; ++i) est[i] = keep_larger(est[i], pts[i]);
      }
    }
    a = b;
  }
}

void Limiter::run_gains(std::size_t count, LimiterTrace* trace) {
  // The gain computer, frame by frame. Its state lives in a local for the
  // chunk so that the compiler keeps it in registers across the stores.
  const auto& estimate = scratch_.estimate;
  auto& chunk_gains = scratch_.gains;
  GainComputer computer = gain_computer();
  double prev = prev_peak_;
  for (std::size_t i = 0; i < count; ++i) {
    const double j = window_step(window_, prev, frames_ + i, estimate[i]);
    const double k = j < 1.0 ? j : 1.0;  // a NaN J counts as 1.0
    const double gn = computer.step(k);
    chunk_gains[i] = gn;
    if (trace != nullptr) {
      trace->gains.push_back(gn);
      trace->required.push_back(j);
    }
  }
  envelope_ = computer.envelope;
  gain_ = computer.gain;
  activity_ = computer.activity;
  prev_peak_ = prev;
}

void Limiter::delay_and_apply(std::span<std::vector<double>> block, std::size_t used, std::size_t from,
                              std::size_t count) {
  // Delay and gain, channel by channel; the history keeps the chunk's newest
  // 48 samples in their slots.
  const auto& chunk_gains = scratch_.gains;
  for (std::size_t c = 0; c < used; ++c) {
    auto& line = delay_[c];
    const double* in = scratch_.staging[c].data() + past;
    double* out = block[c].data() + from;
    std::size_t pos = delay_pos_;
    for (std::size_t i = 0; i < count; ++i) {
      const double d = line[pos];
      line[pos] = in[i];
      out[i] = gained(chunk_gains[i], d);
      if (++pos == latency_) pos = 0;
    }
    current_[c] = in[count - 1];
    auto& h = history_[c];
    for (std::size_t i = count > taps ? count - taps : 0; i < count; ++i) h[(history_pos_ + i) % taps] = in[i];
  }
  delay_pos_ = (delay_pos_ + count) % latency_;
  history_pos_ = (history_pos_ + count) % taps;
  frames_ += count;
}

void Limiter::take_inputs_of(std::span<const std::vector<double>> input, double gain, std::uint64_t taken) {
  const std::size_t used = std::min(input.size(), channels_);
  const std::size_t n = static_cast<std::size_t>(taken);
  for (std::size_t c = 0; c < used; ++c) {
    // Frame m's sample sits in slot m mod size of each ring; slots of frames
    // before the first are silence.
    const std::vector<double>& x = input[c];
    auto& h = history_[c];
    std::fill(h.begin(), h.end(), 0.0);
    for (std::size_t m = n > taps ? n - taps : 0; m < n; ++m) h[m % taps] = x[m] * gain;
    auto& line = delay_[c];
    std::fill(line.begin(), line.end(), 0.0);
    for (std::size_t m = n > latency_ ? n - latency_ : 0; m < n; ++m) line[m % latency_] = x[m] * gain;
    current_[c] = n > 0 ? x[n - 1] * gain : 0.0;
  }
  history_pos_ = n % taps;
  delay_pos_ = n % latency_;
  frames_ = taken;
}

LimiterRecursion Limiter::recursion() const {
  return LimiterRecursion{window_, prev_peak_, gain_computer(), fast_count_, exact_count_};
}

void Limiter::resume(std::span<const std::vector<double>> input, double gain, std::uint64_t taken,
                     const LimiterRecursion& at) {
  take_inputs_of(input, gain, taken);
  window_ = at.window;
  prev_peak_ = at.prev_peak;
  envelope_ = at.computer.envelope;
  gain_ = at.computer.gain;
  activity_ = at.computer.activity;
  fast_count_ = at.fast_frames;
  exact_count_ = at.exact_frames;
}

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) { return same_bits(x, y); });
}

bool same_bits(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return same_bits(x, y); });
}

template <class T>
std::size_t room(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

}  // namespace

bool Limiter::same_state(const Limiter& other) const {
  return window_.same_entries(other.window_) && same_bits(history_, other.history_) &&
         same_bits(delay_, other.delay_) && same_bits(current_, other.current_) &&
         same_bits(envelope_, other.envelope_) && same_bits(gain_, other.gain_) &&
         same_bits(activity_, other.activity_) && same_bits(prev_peak_, other.prev_peak_) &&
         fast_count_ == other.fast_count_ && exact_count_ == other.exact_count_ &&
         history_pos_ == other.history_pos_ && delay_pos_ == other.delay_pos_ && frames_ == other.frames_;
}

std::size_t Limiter::bytes_held() const {
  const LimiterScratch& x = scratch_;
  std::size_t bytes = sizeof(*this) + room(release_table_) + room(window_.ring) + room(current_) + room(x.largest) +
                      room(x.rising) + room(x.falling) + room(x.estimate) + room(x.points) + room(x.gains) +
                      room(x.exact);
  for (const auto* set : {&kernels_, &history_, &delay_, &x.staging}) {
    for (const auto& v : *set) bytes += room(v);
  }
  return bytes;
}

std::vector<std::vector<double>> Limiter::flush() {
  std::vector<std::vector<double>> tail(channels_, std::vector<double>(latency_, 0.0));
  run_block(tail, nullptr);
  reset();
  return tail;
}

std::vector<std::vector<double>> Limiter::flush_traced(LimiterTrace& trace) {
  trace.gains.clear();
  trace.required.clear();
  std::vector<std::vector<double>> tail(channels_, std::vector<double>(latency_, 0.0));
  run_block(tail, &trace);
  reset();
  return tail;
}

void Limiter::reset() {
  for (auto& h : history_) std::fill(h.begin(), h.end(), 0.0);
  for (auto& d : delay_) std::fill(d.begin(), d.end(), 0.0);
  window_.clear();
  history_pos_ = 0;
  prev_peak_ = 0.0;
  delay_pos_ = 0;
  frames_ = 0;
  envelope_ = gain_ = 1.0;
  activity_ = 0.0;
}

}  // namespace tarvik::core::dsp
