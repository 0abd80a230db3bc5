#include "tarvik/core/dsp/crossover.hpp"

#include <stdexcept>
#include <utility>

namespace tarvik::core::dsp {

namespace {

typedef double SamplePair __attribute__((vector_size(16)));
using PairedSection = BiquadLanes<SamplePair>;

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
  const auto pair = [](const Biquad& a, const Biquad& b) { return paired_lanes<SamplePair>(a, b); };
  // Locals keep the sections' states out of memory through the loop.
  PairedSection lp1a = pair(sa.lp1a, sb.lp1a), lp1b = pair(sa.lp1b, sb.lp1b), ap2 = pair(sa.ap2, sb.ap2);
  PairedSection hp1a = pair(sa.hp1a, sb.hp1a), hp1b = pair(sa.hp1b, sb.hp1b);
  PairedSection lp2a = pair(sa.lp2a, sb.lp2a), lp2b = pair(sa.lp2b, sb.lp2b);
  PairedSection hp2a = pair(sa.hp2a, sb.hp2a), hp2b = pair(sa.hp2b, sb.hp2b);
  const double* xa = a_samples.data();
  const double* xb = b_samples.data();
  double *la = a[0]->data(), *ma = a[1]->data(), *ha = a[2]->data();
  double *lb = b[0]->data(), *mb = b[1]->data(), *hb = b[2]->data();
  for (std::size_t i = 0; i < n; ++i) {
    const SamplePair x{xa[i], xb[i]};
    const SamplePair l = ap2.process_sample(lp1b.process_sample(lp1a.process_sample(x)));
    const SamplePair h = hp1b.process_sample(hp1a.process_sample(x));
    const SamplePair m = lp2b.process_sample(lp2a.process_sample(h));
    const SamplePair hi = hp2b.process_sample(hp2a.process_sample(h));
    la[i] = l[0], lb[i] = l[1];
    ma[i] = m[0], mb[i] = m[1];
    ha[i] = hi[0], hb[i] = hi[1];
  }
  store_lanes(lp1a, sa.lp1a, sb.lp1a), store_lanes(lp1b, sa.lp1b, sb.lp1b), store_lanes(ap2, sa.ap2, sb.ap2);
  store_lanes(hp1a, sa.hp1a, sb.hp1a), store_lanes(hp1b, sa.hp1b, sb.hp1b);
  store_lanes(lp2a, sa.lp2a, sb.lp2a), store_lanes(lp2b, sa.lp2b, sb.lp2b);
  store_lanes(hp2a, sa.hp2a, sb.hp2a), store_lanes(hp2b, sa.hp2b, sb.hp2b);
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
