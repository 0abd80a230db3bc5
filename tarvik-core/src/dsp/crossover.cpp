#include "tarvik/core/dsp/crossover.hpp"

#include <stdexcept>
#include <utility>

namespace tarvik::core::dsp {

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
