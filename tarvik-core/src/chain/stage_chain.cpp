/*
 * Runs audio in place through whichever shaping stages are set, in one fixed order, then applies a
 * linear gain. Shaping a block stops short of the limiter. At the end of the signal, a flush sends
 * the multiband stage's remainder through the later stages, the gain and the limiter, then appends
 * what the limiter still held.
 */
#include "tarvik/core/chain/stage_chain.hpp"

#include <utility>

namespace tarvik::core::chain {

Chain::Chain(std::size_t channel_count, double rate, dsp::Limiter lim, double linear_gain)
    : limiter(std::move(lim)), gain(linear_gain), channels(channel_count), sample_rate(rate) {}

void Chain::shape_and_gain(std::span<std::vector<double>> block) {
  if (shelf) shelf->process_block(block);
  if (multiband) multiband->process_block(block);
  if (match_eq) match_eq->process_block(block);
  if (width) width->process_block(block);
  if (clipper) clipper->process_block(block);
  for (auto& c : block) {
    for (double& x : c) x *= gain;
  }
}

std::vector<std::vector<double>> Chain::flush_multiband() {
  if (shelf) shelf->reset();
  // Without a multiband stage the tail is one empty vector per channel, so the limiter's remainder
  // still has channels to be appended to.
  std::vector<std::vector<double>> tail = multiband ? multiband->flush() : std::vector<std::vector<double>>(channels);
  if (match_eq) {
    // The tail continues the last block, so the filter state is cleared only after it has passed.
    match_eq->process_block(tail);
    match_eq->reset();
  }
  if (width) {
    width->process_block(tail);
    width->reset();
  }
  if (clipper) clipper->process_block(tail);
  for (auto& c : tail) {
    for (double& x : c) x *= gain;
  }
  return tail;
}

namespace {

void append(std::vector<std::vector<double>>& to, const std::vector<std::vector<double>>& more) {
  for (std::size_t c = 0; c < to.size() && c < more.size(); ++c) to[c].insert(to[c].end(), more[c].begin(), more[c].end());
}

}  // namespace

std::vector<std::vector<double>> Chain::flush() {
  std::vector<std::vector<double>> tail = flush_multiband();
  limiter.process_block(tail);
  append(tail, limiter.flush());
  return tail;
}

std::vector<std::vector<double>> Chain::flush_traced(dsp::LimiterTrace& trace) {
  std::vector<std::vector<double>> tail = flush_multiband();
  dsp::LimiterTrace shaping;
  limiter.process_block_traced(tail, shaping);
  append(tail, limiter.flush_traced(trace));
  // Joined in the order of the returned audio: the multiband tail's entries, then the limiter's
  // own.
  shaping.gains.insert(shaping.gains.end(), trace.gains.begin(), trace.gains.end());
  shaping.required.insert(shaping.required.end(), trace.required.begin(), trace.required.end());
  trace = std::move(shaping);
  return tail;
}

}  // namespace tarvik::core::chain
