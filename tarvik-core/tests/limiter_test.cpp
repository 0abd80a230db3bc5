// The lookahead true-peak limiter: its construction table, the impulse and
// quiet-signal facts, block and copy independence, a frame-by-frame model of
// the gain computer, and loud music checked on independent true-peak meters.
#include "tarvik/core/dsp/limiter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <random>

#include "alloc_count.hpp"
#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/dsp/smoothing.hpp"

namespace tarvik::core::dsp {
namespace {

using Block = std::vector<std::vector<double>>;
// Stands for "no reduction needed": a required gain that is infinite becomes 1 once clamped.
constexpr double inf = std::numeric_limits<double>::infinity();

// Runs a whole buffer through as one pass and returns the output aligned
// with the input (the latency dropped from the front, the flushed tail
// appended). A trace gets every frame, the flushed ones included.
Block aligned_pass(Limiter& lim, Block audio, LimiterTrace* trace = nullptr) {
  const std::size_t n = audio[0].size();
  if (trace) {
    lim.process_block_traced(audio, *trace);
  } else {
    lim.process_block(audio);
  }
  // The tail gets a trace of its own because flush_traced replaces what its trace holds; given the
  // caller's, it would wipe out the frames of the main pass.
  LimiterTrace tail_trace;
  const auto tail = trace ? lim.flush_traced(tail_trace) : lim.flush();
  if (trace) {
    trace->gains.insert(trace->gains.end(), tail_trace.gains.begin(), tail_trace.gains.end());
    trace->required.insert(trace->required.end(), tail_trace.required.begin(), tail_trace.required.end());
  }
  for (std::size_t c = 0; c < audio.size(); ++c) {
    // Appending before erasing keeps the erase in range even for a short signal: with 100 frames
    // and a latency of 156, 256 are held, 156 dropped and 100 left.
    audio[c].insert(audio[c].end(), tail[c].begin(), tail[c].end());
    audio[c].erase(audio[c].begin(), audio[c].begin() + static_cast<std::ptrdiff_t>(lim.latency()));
    audio[c].resize(n);
  }
  return audio;
}

Block scaled_to_true_peak(Block audio, double rate, double dbtp) {
  // Peak level scales with the samples, so one measurement is enough: a reading of −1 dBTP with 11
  // asked for gives 12 dB, a factor of about 3.98. Both channels take the same factor, which keeps
  // their balance.
  const double now = analysis::true_peak_dbtp(audio, rate);
  const double g = std::pow(10.0, (dbtp - now) / 20.0);
  for (auto& ch : audio) {
    for (double& v : ch) v *= g;
  }
  return audio;
}

TEST(Limiter, ConstructionTable) {
  struct Row {
    double rate, lookahead_ms;
    std::size_t lookahead, latency, phases;
  };
  // In each row the latency is the lookahead plus 24, the frames by which the peak estimate trails
  // the newest sample: 132 + 24 = 156. The phase count falls as the rate rises.
  const Row rows[] = {
      {44100, 3.0, 132, 156, 8},   // 132.3 frames
      {44100, 1.0, 66, 90, 8},     // raised to 1.5 ms: 66.15
      {44100, 10.0, 221, 245, 8},  // lowered to 5 ms: 220.5 rounds away from zero
      {48000, 3.0, 144, 168, 8},  {96000, 3.0, 288, 312, 4}, {192000, 3.0, 576, 600, 2},
      {44100, NAN, 66, 90, 8},  // a NaN lookahead takes the shortest
  };
  for (const auto& r : rows) {
    const Limiter lim(2, r.rate, -1.0, r.lookahead_ms);
    EXPECT_EQ(lim.lookahead(), r.lookahead) << r.rate << " " << r.lookahead_ms;
    EXPECT_EQ(lim.latency(), r.latency) << r.rate << " " << r.lookahead_ms;
    EXPECT_EQ(lim.phases(), r.phases) << r.rate;
    EXPECT_EQ(lim.kernels().size(), r.phases);
  }
  const Limiter lim(2, 44100, -1.0, 3.0);
  EXPECT_EQ(lim.target(), 0.8609937521846006);  // 10^(−1.3/20)
  EXPECT_GT(lim.bound(), 1.0);
  // Activity from 0 to 1 picks an entry by rounding 256 times its value, so both ends need a
  // place: 257 entries, from a 30 ms release at index 0 to 400 ms at index 256.
  ASSERT_EQ(lim.release_table().size(), 257u);
  EXPECT_EQ(lim.release_table()[0], smoothing_coef(44100 * 0.03));
  EXPECT_DOUBLE_EQ(lim.release_table()[256], smoothing_coef(44100 * 0.4));
  // The attack's length is a twentieth of the lookahead, 132 / 20 = 6.6 frames, so the gain has
  // many such lengths in which to come down before the peak leaves.
  EXPECT_EQ(lim.gain_computer().attack, smoothing_coef(132.0 / 20.0));
  // A length of zero or less gives coefficient 1, with which a smoothing step lands on its goal at
  // once.
  EXPECT_EQ(smoothing_coef(0.0), 1.0);
  EXPECT_EQ(smoothing_coef(-3.0), 1.0);
}

TEST(Limiter, ImpulseIsAnticipatedAndLandsOnTheTarget) {
  // 48 kHz, ceiling 0 dBTP, 3 ms: L = 144, latency 168.
  Limiter lim(1, 48000, 0.0, 3.0);
  const std::size_t at = 1000, n = 2000;
  Block audio{std::vector<double>(n, 0.0)};
  audio[0][at] = 1.0;
  LimiterTrace trace;
  lim.process_block_traced(audio, trace);
  ASSERT_EQ(trace.gains.size(), n);
  // The impulse leaves at frame 1000 + 168 = 1168, well inside the 2000 frames, so no flush is
  // needed to see it.
  const std::size_t leaves = at + lim.latency();
  // Starting at n makes a gain that never falls fail the check below, since the unsigned
  // difference then wraps to a huge number.
  std::size_t first_fall = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (trace.gains[i] < 1.0) {
      first_fall = i;
      break;
    }
  }
  // The gain first falls at frame 1023, when the centre of the 48-frame history is still frame
  // 999, a zero. Only the interpolated points beside the impulse can have caused it, which is why
  // the distance is the lookahead of 144 plus one.
  EXPECT_EQ(leaves - first_fall, 145u);
  EXPECT_NEAR(audio[0][leaves], 0.96605, 0.000005);
  EXPECT_NEAR(20.0 * std::log10(audio[0][leaves]), -0.30, 0.005);
  // The gain is only ever multiplied onto the delayed samples, so the silence around the impulse
  // has to stay exactly zero while the gain moves.
  for (std::size_t i = 0; i < n; ++i) {
    if (i != leaves) {
      EXPECT_EQ(audio[0][i], 0.0) << i;
    }
  }
}

TEST(Limiter, QuietSignalIsAnExactlyDelayedCopy) {
  Limiter lim(2, 44100, -1.0, 3.0);
  const auto buf = test::music_like(44100, 2.0, 0.2, 7);  // far below the target
  Block audio = buf.channels;
  audio[0][500] = 1e-31;  // below 1e-30: leaves the delay line as 0
  // Taken after the tiny value is planted, so that the comparison below covers it too.
  Block original = audio;
  lim.process_block(audio);
  const std::size_t n = audio[0].size();
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < n; ++i) {
      const double expected = i < lim.latency() ? 0.0 : original[c][i - lim.latency()];
      ASSERT_EQ(audio[c][i], std::fabs(expected) < 1e-30 ? 0.0 : expected) << c << " " << i;
    }
  }
  // The first 24 frames have no estimate and are counted neither as fast nor as exact.
  EXPECT_EQ(lim.fast_frames(), n - 24);  // every frame from the 25th on
  EXPECT_EQ(lim.exact_frames(), 0u);

  // Tracing makes the limiter compute the exact estimate on each frame that has one. The audio
  // must still match, because a gain of exactly 1 comes out either way.
  Limiter traced(2, 44100, -1.0, 3.0);
  LimiterTrace trace;
  Block again = original;
  traced.process_block_traced(again, trace);
  EXPECT_EQ(again, audio);
  EXPECT_TRUE(std::all_of(trace.gains.begin(), trace.gains.end(), [](double g) { return g == 1.0; }));
  // Until the history reaches 24 frames past a sample there is nothing to estimate, so the
  // required gain stays infinite. Frame 24 brings the first finite value.
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(trace.required[i], inf) << i;
  EXPECT_LT(trace.required[24], inf);
  EXPECT_EQ(traced.exact_frames(), n - 24);
}

TEST(Limiter, FlushReturnsTheTailAndStartsAgain) {
  Limiter fresh(2, 44100, -1.0, 3.0);
  // Even a limiter that took in nothing returns a full latency of frames, 132 + 24 = 156, all from
  // a delay line of zeros.
  const auto tail = fresh.flush();
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0], std::vector<double>(156, 0.0));

  // After a flush the limiter is as new apart from its counters.
  const auto buf = test::music_like(44100, 1.0, 2.0, 3);
  Limiter lim(2, 44100, -1.0, 3.0);
  Block a = buf.channels, b = buf.channels;
  lim.process_block(a);
  lim.flush();
  // Read after the flush, because the flushed frames count as well and the counters are not reset
  // by it.
  const auto counted = lim.fast_frames() + lim.exact_frames();
  lim.process_block(b);
  Limiter other(2, 44100, -1.0, 3.0);
  Block c = buf.channels;
  other.process_block(c);
  EXPECT_EQ(b, c);
  EXPECT_EQ(lim.fast_frames() + lim.exact_frames(), counted + other.fast_frames() + other.exact_frames());

  // Lists of unequal length, already filled, show that flush_traced replaces the contents:
  // appending would leave 3 and 4 entries too many.
  LimiterTrace trace{{1, 2, 3}, {4, 5, 6, 7}};
  lim.flush_traced(trace);
  EXPECT_EQ(trace.gains.size(), lim.latency());
  EXPECT_EQ(trace.required.size(), lim.latency());
}

TEST(Limiter, BlocksOfAnySizeAndCopiesContinueTheSame) {
  const auto buf = test::music_like(44100, 3.0, 3.0, 11);
  Limiter whole(2, 44100, -1.0, 3.0);
  Block one = buf.channels;
  whole.process_block(one);

  Limiter parts(2, 44100, -1.0, 3.0);
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> size(0, 3000);
  Block joined(2);
  std::optional<Limiter> copy;
  std::size_t copy_at = 0;
  for (std::size_t at = 0; at < buf.len();) {
    // A size of 0 is possible and must change nothing; the loop then just draws again. The last
    // block is cut to what is left.
    const std::size_t n = std::min(size(rng), buf.len() - at);
    // The copy is made once, before the block at this position is processed, so copy_at is the
    // first frame it has not seen and the rest of the input can be fed to it from there.
    if (!copy && at > buf.len() / 2) {
      copy = parts;
      copy_at = at;
    }
    Block piece(2);
    for (std::size_t c = 0; c < 2; ++c) piece[c].assign(buf.channels[c].begin() + at, buf.channels[c].begin() + at + n);
    parts.process_block(piece);
    for (std::size_t c = 0; c < 2; ++c) joined[c].insert(joined[c].end(), piece[c].begin(), piece[c].end());
    at += n;
  }
  EXPECT_EQ(joined, one);
  EXPECT_EQ(parts.fast_frames(), whole.fast_frames());
  EXPECT_EQ(parts.exact_frames(), whole.exact_frames());

  ASSERT_TRUE(copy);
  EXPECT_LT(copy->bytes_held(), parts.bytes_held());  // checkpoints carry no working arrays
  Block rest(2);
  for (std::size_t c = 0; c < 2; ++c) rest[c].assign(buf.channels[c].begin() + copy_at, buf.channels[c].end());
  copy->process_block(rest);
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_TRUE(std::equal(rest[c].begin(), rest[c].end(), one[c].begin() + copy_at));
  }
  // Equal tails show that the delay lines and gain states agree too, beyond the audio already
  // returned.
  EXPECT_EQ(copy->flush(), parts.flush());
}

// The gain computer one frame at a time, as plainly as it can be written:
// history, estimate, window minimum over a deque, envelopes, delay line.
struct PlainLimiter {
  Limiter p;  // only its coefficients are used
  // Members are initialised in the order they are declared, so p has to stand before this one. The
  // constructor's delay lines rely on the same order for p.latency().
  GainComputer coefs = p.gain_computer();
  std::vector<std::vector<double>> history, delay;
  // Pairs of frame index and required gain, with gains rising strictly from front to back, so the
  // front is the window's minimum.
  std::deque<std::pair<std::uint64_t, double>> window;
  // Envelope and gain start at 1, the resting state without reduction; prev_peak holds the last
  // frame's own estimate.
  double envelope = 1, gain = 1, activity = 0, prev_peak = 0;
  std::size_t history_pos = 0, delay_pos = 0;
  std::uint64_t frames = 0, fast = 0, exact = 0;

  PlainLimiter(std::size_t ch, double rate, double ceiling, double ms)
      : p(ch, rate, ceiling, ms), history(ch, std::vector<double>(48)), delay(ch, std::vector<double>(p.latency())) {}

  // Returns the largest magnitude over all channels, so that one gain serves them all. It expects
  // history_pos to point at the newest sample, as it does in the middle of frame().
  double phase_max() const {
    double peak = 0;
    for (const auto& h : history) {
      // Phase 0 is the sample itself, 24 frames behind the newest, and needs no kernel.
      peak = std::fmax(peak, std::fabs(h[(history_pos + 24) % 48]));
      for (std::size_t k = 1; k < p.phases(); ++k) {
        double s = 0;
        // The taps run from the oldest sample to the newest: with history_pos at 10, tap 0 reads
        // slot 11 and tap 47 slot 10. Another order of additions could round differently, and the
        // results are compared bit for bit.
        for (std::size_t t = 0; t < 48; ++t) s += p.kernels()[k][t] * h[(history_pos + 1 + t) % 48];
        peak = std::fmax(peak, std::fabs(s));
      }
    }
    return peak;
  }

  // Processes one sample per channel in place: x comes in as the newest input and goes out as the
  // delayed, limited output. A non-null trace forces the exact estimate and records the frame.
  void frame(std::vector<double>& x, LimiterTrace* trace) {
    const std::uint64_t n = frames;
    for (std::size_t c = 0; c < x.size(); ++c) history[c][history_pos] = x[c];
    double d = inf;
    if (n >= 24) {
      double e;
      if (trace) {
        ++exact;
        e = phase_max();
      } else {
        double m = 0;
        for (const auto& h : history) {
          for (double v : h) m = std::fmax(m, std::fabs(v));
        }
        // When even the history's largest sample times the bound stays under the target, no
        // reduction is called for. A coarse estimate then does no harm, as target / e is above 1
        // and is clamped to 1 below.
        if (m * p.bound() < p.target()) {
          ++fast;
          e = m * p.bound();
        } else {
          ++exact;
          e = phase_max();
        }
      }
      // Points between two frames concern both, so the previous estimate still counts here. With a
      // target of 0.861, an estimate of 0.4 after one of 1.722 still requires a gain of 0.5.
      const double peak = std::fmax(e, prev_peak);
      prev_peak = e;
      d = peak > 0 ? p.target() / peak : inf;
    }
    // The index of the frame being estimated; the test keeps the unsigned subtraction from
    // wrapping. Entries at the back that require no less reduction than nothing new can be
    // dropped: a later gain that is as low or lower outlasts them.
    const std::uint64_t g = n < 24 ? 0 : n - 24;
    while (!window.empty() && window.back().second >= d) window.pop_back();
    window.emplace_back(g, d);
    while (g >= p.lookahead() && window.front().first < g - p.lookahead()) window.pop_front();
    // The window spans g − lookahead to g, both included, so 133 frames for a lookahead of 132. It
    // cannot be empty, as this frame was just added.
    const double j = window.front().second;
    const double k = std::fmin(j, 1.0);
    const auto flush = [](double v) { return std::fabs(v) < 1e-30 ? 0.0 : v; };
    // Activity moves towards 1 while more than a 0.1 % reduction is required and towards 0
    // otherwise, so it measures how steadily the limiter has been working.
    activity = flush(activity + coefs.activity_coef * ((k < 0.999 ? 1.0 : 0.0) - activity));
    envelope = flush(envelope + (k - envelope) * (k < envelope ? coefs.attack : coefs.fast_release));
    // The second stage follows the envelope just updated. Falling uses the attack; rising takes
    // its speed from the activity, so 0.25 reads entry 64, and steady limiting recovers more
    // slowly than a lone peak.
    const double coef = envelope < gain ? coefs.attack
                                        : p.release_table()[static_cast<std::size_t>(
                                              std::round(256 * std::clamp(activity, 0.0, 1.0)))];
    gain = flush(gain + (envelope - gain) * coef);
    if (trace) {
      trace->gains.push_back(gain);
      trace->required.push_back(j);
    }
    for (std::size_t c = 0; c < x.size(); ++c) {
      // The slot holds the sample from one latency ago, so it must be read before it is
      // overwritten. That sample is frame g − lookahead, the oldest in the window, which is how
      // the gain gets the whole lookahead to prepare for it.
      const double old = delay[c][delay_pos];
      delay[c][delay_pos] = x[c];
      x[c] = gain * (std::fabs(old) < 1e-30 ? 0.0 : old);
    }
    delay_pos = (delay_pos + 1) % p.latency();
    history_pos = (history_pos + 1) % 48;
    ++frames;
  }
};

// A threaded pass builds its checkpoints from a new limiter, the input it
// took in and the recursion it ran apart: that must be the limiter that ran
// there, continuing to the same bits.
TEST(Limiter, ResumedAtAFrameIsTheLimiterThatRan) {
  struct Row {
    std::size_t frames;
    bool traced;
  };
  // Before the first estimate, inside the delay, past it, past a chunk.
  const Row rows[] = {{0, false}, {10, true}, {200, false}, {200, true}, {5000, false}, {5000, true}};
  const auto buf = test::music_like(44100, 0.25, 3.0, 13);
  const double gain = 1.5;
  // The running limiter gets samples already multiplied, while resume gets the plain input and the
  // gain, so resume has to apply the gain itself to reach the same state.
  Block scaled = buf.channels;
  for (auto& ch : scaled) {
    for (double& v : ch) v *= gain;
  }
  for (const Row& r : rows) {
    Limiter ran(2, 44100, -1.0, 3.0);
    LimiterTrace trace;
    Block head(2), rest(2);
    for (std::size_t c = 0; c < 2; ++c) {
      head[c].assign(scaled[c].begin(), scaled[c].begin() + static_cast<std::ptrdiff_t>(r.frames));
      rest[c].assign(scaled[c].begin() + static_cast<std::ptrdiff_t>(r.frames), scaled[c].end());
    }
    if (r.traced) {
      ran.process_block_traced(head, trace);
    } else {
      ran.process_block(head);
    }
    Limiter resumed(2, 44100, -1.0, 3.0);
    EXPECT_EQ(resumed.same_state(ran), r.frames == 0) << r.frames;  // a new one differs once frames ran
    resumed.resume(buf.channels, gain, r.frames, ran.recursion());
    EXPECT_TRUE(resumed.same_state(ran)) << r.frames << " " << r.traced;
    // Processing works in place, so the second limiter needs its own copy of the input.
    Block again = rest;
    ran.process_block(rest);
    resumed.process_block(again);
    EXPECT_EQ(again, rest) << r.frames << " " << r.traced;
    EXPECT_EQ(resumed.flush(), ran.flush()) << r.frames << " " << r.traced;
  }
}

TEST(Limiter, AgreesWithTheFrameByFrameModel) {
  struct Row {
    double rate, ceiling, lookahead_ms, gain;
    bool traced;
  };
  // The rates cover the phase counts 8, 4 and 2, and the lookaheads run from the shortest allowed
  // to the longest.
  const Row rows[] = {
      {44100, -1.0, 3.0, 4.0, false}, {44100, -1.0, 3.0, 4.0, true}, {48000, 0.0, 1.5, 2.0, false},
      {96000, -2.0, 5.0, 3.0, false}, {192000, -1.0, 3.0, 3.0, true},
  };
  for (const auto& r : rows) {
    const auto buf = test::music_like(r.rate, 1.5, r.gain, 21);
    Block fast = buf.channels;
    Limiter lim(2, r.rate, r.ceiling, r.lookahead_ms);
    LimiterTrace trace, plain_trace;
    if (r.traced) {
      lim.process_block_traced(fast, trace);
    } else {
      lim.process_block(fast);
    }

    PlainLimiter plain(2, r.rate, r.ceiling, r.lookahead_ms);
    Block slow = buf.channels;
    std::vector<double> x(2);
    for (std::size_t i = 0; i < buf.len(); ++i) {
      x = {slow[0][i], slow[1][i]};
      plain.frame(x, r.traced ? &plain_trace : nullptr);
      slow[0][i] = x[0];
      slow[1][i] = x[1];
    }
    EXPECT_EQ(fast, slow) << r.rate << " " << r.traced;
    // In untraced rows both traces are empty, so these two checks only say something for the
    // traced ones.
    EXPECT_EQ(trace.gains, plain_trace.gains);
    EXPECT_EQ(trace.required, plain_trace.required);
    EXPECT_EQ(lim.fast_frames(), plain.fast) << r.rate;
    EXPECT_EQ(lim.exact_frames(), plain.exact) << r.rate;
    // Guards against a signal so quiet that the interpolating branch is never compared.
    EXPECT_GT(plain.exact, 0u);
    EXPECT_EQ(lim.gain_computer().gain, plain.gain);
    EXPECT_EQ(lim.gain_computer().envelope, plain.envelope);
    EXPECT_EQ(lim.gain_computer().activity, plain.activity);
  }
}

TEST(Limiter, TracedAndUntracedPassesGiveTheSameAudio) {
  const auto buf = test::music_like(44100, 20.0, 1.0, 9);
  const Block loud = scaled_to_true_peak(buf.channels, 44100, 11.0);
  Limiter untraced(2, 44100, -1.0, 3.0), traced(2, 44100, -1.0, 3.0);
  LimiterTrace trace;
  const Block a = aligned_pass(untraced, loud);
  const Block b = aligned_pass(traced, loud, &trace);
  EXPECT_EQ(a, b);
  // One entry for each input frame plus one for each flushed frame, as the trace is not trimmed
  // like the audio.
  EXPECT_EQ(trace.gains.size(), buf.len() + traced.latency());
  EXPECT_GT(untraced.fast_frames(), 0u);  // the quiet verses take the cheap bound
  EXPECT_EQ(traced.fast_frames(), 0u);
}

TEST(Limiter, LoudMusicLandsOnTheTargetOnIndependentMeters) {
  struct Row {
    const char* name;
    core::AudioBuffer buf;
    double tolerance_db;  // of our meter's reading around the target
  };
  // At 44.1 and 48 kHz our meter (4 phases) reads the 0.3 dB margin to
  // within 0.001 dB. At 96 kHz it interpolates only the half-way point while
  // the limiter estimates quarter points, so it may read lower, never higher.
  const Row rows[] = {{"music 44.1k", test::music_like(44100, 30.0, 1.0, 4), 0.001},
                      {"noise 44.1k", test::noise_like(44100, 30.0, 0.5, 4), 0.001},
                      {"music 48k", test::music_like(48000, 10.0, 1.0, 5), 0.001},
                      {"music 96k", test::music_like(96000, 10.0, 1.0, 6), 0.05}};
  for (const auto& r : rows) {
    const double rate = r.buf.sample_rate;
    // Driven 12 dB over a −1 dBTP ceiling.
    const Block loud = scaled_to_true_peak(r.buf.channels, rate, 11.0);
    Limiter lim(2, rate, -1.0, 3.0);
    const core::AudioBuffer out{aligned_pass(lim, loud), rate};
    const double ours = analysis::true_peak_dbtp(out.channels, rate);
    EXPECT_LE(ours, -1.3 + 0.001) << r.name;
    EXPECT_GE(ours, -1.3 - r.tolerance_db) << r.name;
    // libebur128 and ffmpeg oversample differently; they must still see the
    // ceiling held.
    EXPECT_LE(test::ebur128_measure(out).true_peak_dbtp, -1.0) << r.name;
    // Where the tool is not installed, this part is skipped and the other two meters decide.
    if (test::have_tool("ffmpeg")) {
      test::TempDir dir;
      test::write_float_wav(dir.path / "limited.wav", out);
      const auto ff = test::ffmpeg_ebur128(dir.path / "limited.wav");
      ASSERT_TRUE(ff.true_peak_dbtp) << r.name;
      EXPECT_LE(*ff.true_peak_dbtp, -1.0) << r.name;  // printed with one decimal
    }
  }
}

TEST(Limiter, BlocksAllocateNothing) {
  const auto buf = test::music_like(44100, 2.0, 4.0, 1);
  Limiter lim(2, 44100, -1.0, 3.0);
  LimiterTrace trace;
  // Room is reserved up front because the trace grows by one entry a frame, and that growth would
  // otherwise be counted as allocation.
  trace.gains.reserve(buf.len());
  trace.required.reserve(buf.len());
  Block audio = buf.channels;
  // Counted after all buffers exist, so only the traced and the untraced pass fall between the two
  // readings.
  const auto before = test::allocations();
  lim.process_block_traced(audio, trace);
  lim.process_block(audio);
  EXPECT_EQ(test::allocations(), before);
}

TEST(Limiter, OddBlocksChangeNothingOrOnlyWhatTheyCarry) {
  Limiter lim(2, 44100, -1.0, 3.0);
  Block none;
  lim.process_block(none);
  Block empty(2);
  lim.process_block(empty);
  EXPECT_EQ(lim.frames(), 0u);
  // Unequal lengths: the shortest decides; extra samples stay as they were.
  Block uneven{std::vector<double>(10, 0.5), std::vector<double>(6, 0.5)};
  lim.process_block(uneven);
  EXPECT_EQ(lim.frames(), 6u);
  // Index 6 is the first sample past the shorter channel's end.
  EXPECT_EQ(uneven[0][6], 0.5);
  // Three channels given to a two-channel limiter: the third is left alone.
  Block three(3, std::vector<double>(8, 0.25));
  lim.process_block(three);
  EXPECT_EQ(three[2], std::vector<double>(8, 0.25));
  // The 6 frames of the uneven block plus these 8; the empty blocks added none.
  EXPECT_EQ(lim.frames(), 14u);
}

}  // namespace
}  // namespace tarvik::core::dsp
