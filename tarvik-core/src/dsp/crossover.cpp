#include "tarvik/core/dsp/crossover.hpp"

#include <stdexcept>
#include <utility>

#include "../analysis/vector_clones.hpp"

namespace tarvik::core::dsp {

namespace {

typedef double SamplePair __attribute__((vector_size(16)));
using PairedSection = BiquadLanes<SamplePair>;
typedef double SampleQuad __attribute__((vector_size(32)));
using QuadSection = BiquadLanes<SampleQuad>;

// Two kinds of section run side by side on two channels: the lanes hold
// `first` of channel a, `first` of channel b, `second` of channel a and
// `second` of channel b, each continuing its own section to the bit.
QuadSection quad_lanes(const Biquad& first_a, const Biquad& first_b, const Biquad& second_a, const Biquad& second_b) {
  QuadSection q(first_a.coefficients);
  const Coefficients& f = first_a.coefficients;
  const Coefficients& g = second_a.coefficients;
  q.coefficients = {SampleQuad{f.b0, f.b0, g.b0, g.b0}, SampleQuad{f.b1, f.b1, g.b1, g.b1},
                    SampleQuad{f.b2, f.b2, g.b2, g.b2}, SampleQuad{f.a1, f.a1, g.a1, g.a1},
                    SampleQuad{f.a2, f.a2, g.a2, g.a2}};
  q.x1 = SampleQuad{first_a.x1, first_b.x1, second_a.x1, second_b.x1};
  q.x2 = SampleQuad{first_a.x2, first_b.x2, second_a.x2, second_b.x2};
  q.y1 = SampleQuad{first_a.y1, first_b.y1, second_a.y1, second_b.y1};
  q.y2 = SampleQuad{first_a.y2, first_b.y2, second_a.y2, second_b.y2};
  return q;
}

void store_quad(const QuadSection& q, Biquad& first_a, Biquad& first_b, Biquad& second_a, Biquad& second_b) {
  Biquad* const sections[4] = {&first_a, &first_b, &second_a, &second_b};
  for (int lane = 0; lane < 4; ++lane) {
    sections[lane]->x1 = q.x1[lane], sections[lane]->x2 = q.x2[lane];
    sections[lane]->y1 = q.y1[lane], sections[lane]->y2 = q.y2[lane];
  }
}

// Two channels' split, sample by sample. The sections that read the same
// value run four lanes wide: the first low-pass and high-pass sections on
// the input, their second sections, then the mid band's low-pass and the
// high band's high-pass sections (each of two in a row) on the high part;
// the low part's all-pass runs on a pair. Every lane does the operations of
// a section run alone, in the same order.
TARVIK_VECTOR_CLONES void split_lanes(Crossover::ChannelState& sa, Crossover::ChannelState& sb, const double* xa,
                                      const double* xb, std::size_t n, double* la, double* ma, double* ha, double* lb,
                                      double* mb, double* hb) {
  // Locals keep the sections' states out of memory through the loop.
  QuadSection first = quad_lanes(sa.lp1a, sb.lp1a, sa.hp1a, sb.hp1a);
  QuadSection second = quad_lanes(sa.lp1b, sb.lp1b, sa.hp1b, sb.hp1b);
  QuadSection third = quad_lanes(sa.lp2a, sb.lp2a, sa.hp2a, sb.hp2a);
  QuadSection fourth = quad_lanes(sa.lp2b, sb.lp2b, sa.hp2b, sb.hp2b);
  PairedSection ap2 = paired_lanes<SamplePair>(sa.ap2, sb.ap2);
  for (std::size_t i = 0; i < n; ++i) {
    const SampleQuad low_high = second.process_sample(first.process_sample(SampleQuad{xa[i], xb[i], xa[i], xb[i]}));
    const SamplePair l = ap2.process_sample(SamplePair{low_high[0], low_high[1]});
    const SampleQuad bands =
        fourth.process_sample(third.process_sample(SampleQuad{low_high[2], low_high[3], low_high[2], low_high[3]}));
    la[i] = l[0], lb[i] = l[1];
    ma[i] = bands[0], mb[i] = bands[1];
    ha[i] = bands[2], hb[i] = bands[3];
  }
  store_quad(first, sa.lp1a, sb.lp1a, sa.hp1a, sb.hp1a);
  store_quad(second, sa.lp1b, sb.lp1b, sa.hp1b, sb.hp1b);
  store_quad(third, sa.lp2a, sb.lp2a, sa.hp2a, sb.hp2a);
  store_quad(fourth, sa.lp2b, sb.lp2b, sa.hp2b, sb.hp2b);
  store_lanes(ap2, sa.ap2, sb.ap2);
}

}  // namespace

Crossover::Crossover(std::size_t count, double edge1_hz, double edge2_hz, double sample_rate) {
  const Biquad lp1(low_pass(edge1_hz, sample_rate));
  const Biquad hp1(high_pass(edge1_hz, sample_rate));
  const Biquad lp2(low_pass(edge2_hz, sample_rate));
  const Biquad hp2(high_pass(edge2_hz, sample_rate));
  const Biquad ap2(all_pass(edge2_hz, sample_rate));
  sections_.assign(count, ChannelState{lp1, lp1, hp1, hp1, lp2, lp2, hp2, hp2, ap2});
}

void Crossover::split_block(std::size_t channel, std::span<const double> samples, std::vector<double>& low,
                            std::vector<double>& mid, std::vector<double>& high) {
  const std::size_t n = samples.size();
  low.resize(n);
  mid.resize(n);
  high.resize(n);
  // A local copy keeps the nine states in registers through the loop.
  ChannelState st = sections_.at(channel);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = samples[i];
    const double l = st.ap2.process_sample(st.lp1b.process_sample(st.lp1a.process_sample(x)));
    const double h = st.hp1b.process_sample(st.hp1a.process_sample(x));
    const double m = st.lp2b.process_sample(st.lp2a.process_sample(h));
    const double hi = st.hp2b.process_sample(st.hp2a.process_sample(h));
    low[i] = l;
    mid[i] = m;
    high[i] = hi;
  }
  sections_[channel] = st;
}

void Crossover::split_pair(std::size_t first, std::span<const double> a_samples, std::span<const double> b_samples,
                           const std::array<std::vector<double>*, 3>& a, const std::array<std::vector<double>*, 3>& b) {
  if (a_samples.size() != b_samples.size()) throw std::out_of_range("a crossover pair of unequal blocks");
  ChannelState& sa = sections_.at(first);
  ChannelState& sb = sections_.at(first + 1);
  const std::size_t n = a_samples.size();
  for (std::vector<double>* out : {a[0], a[1], a[2], b[0], b[1], b[2]}) out->resize(n);
  split_lanes(sa, sb, a_samples.data(), b_samples.data(), n, a[0]->data(), a[1]->data(), a[2]->data(), b[0]->data(),
              b[1]->data(), b[2]->data());
}

void Crossover::reset() {
  for (ChannelState& st : sections_)
    for (Biquad* b : {&st.lp1a, &st.lp1b, &st.hp1a, &st.hp1b, &st.lp2a, &st.lp2b, &st.hp2a, &st.hp2b, &st.ap2})
      b->reset();
}

void Crossover::resume(std::vector<ChannelState> sections) {
  if (sections.size() != sections_.size()) throw std::invalid_argument("crossover sections for another channel count");
  sections_ = std::move(sections);
}

}  // namespace tarvik::core::dsp
