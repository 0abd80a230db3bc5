#include "tarvik/core/chain/passes.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/progress.hpp"
#include "tarvik/core/chain/stage_chain.hpp"
#include "tarvik/core/chain/stage_pass.hpp"

namespace tarvik::core::chain {

namespace {

template <class Stage>
Stage full_copy(const Stage& stage) {
  return stage;
}

std::vector<std::vector<double>> no_tail(std::size_t channels) { return std::vector<std::vector<double>>(channels); }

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
  dsp::MultibandParams params = *plan.multiband;
  return dsp::Multiband(channels, params, sample_rate).latency();
}

AudioBuffer match_pass(const AudioBuffer& audio, dsp::MatchGains gains_db, std::vector<dsp::MatchEq>* checkpoints) {
  dsp::MatchEq eq(audio.channels.size(), audio.sample_rate, gains_db);
  return stage_pass(audio, eq, 0, checkpoints, full_copy<dsp::MatchEq>,
                    [&](dsp::MatchEq&) { return no_tail(audio.channels.size()); });
}

AudioBuffer match_pass(AudioBuffer&& audio, dsp::MatchGains gains_db, std::vector<dsp::MatchEq>* checkpoints) {
  dsp::MatchEq eq(audio.channels.size(), audio.sample_rate, gains_db);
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

LimiterPass limiter_pass_into(std::vector<std::vector<double>> room, const AudioBuffer& shaped, bool traced,
                              std::vector<dsp::Limiter>* checkpoints, preview::AnalysisProgress* progress,
                              double ceiling_dbtp, double gain_db, double lookahead_ms) {
  const std::size_t channels = shaped.channels.size();
  const std::size_t n = shaped.len();
  const std::size_t hop = checkpoint_hop(shaped.sample_rate);
  // The gain and the limiter alone: the signal is already shaped.
  Chain chain(channels, shaped.sample_rate, dsp::Limiter(channels, shaped.sample_rate, ceiling_dbtp, lookahead_ms),
              std::pow(10.0, gain_db / 20.0));
  const std::size_t latency = chain.limiter.latency;

  LimiterPass pass;
  pass.channels = std::move(room);
  pass.channels.resize(channels);
  for (auto& c : pass.channels) {
    c.clear();
    c.reserve(n + latency);
  }
  dsp::LimiterTrace block_trace;
  if (traced) {
    pass.trace.emplace();
    pass.trace->reserve(n + latency);
    block_trace.gains.reserve(hop);
    block_trace.required.reserve(hop);
  }
  if (progress != nullptr) progress->start_limiter_pass();

  std::vector<std::vector<double>> block;
  for (std::size_t p = 0; p < n; p += hop) {
    if (progress != nullptr) progress->set_fraction(static_cast<double>(p) / static_cast<double>(n));
    if (checkpoints != nullptr) checkpoints->push_back(chain.limiter);
    copy_range(shaped.channels, p, std::min(p + hop, n), block);
    chain.shape_and_gain(block);
    if (traced) {
      block_trace.gains.clear();
      block_trace.required.clear();
      chain.limiter.process_block_inner(block, &block_trace);
      pass.trace->insert(pass.trace->end(), block_trace.required.begin(), block_trace.required.end());
    } else {
      chain.limiter.process_block_inner(block, nullptr);
    }
    for (std::size_t c = 0; c < channels; ++c) pass.channels[c].insert(pass.channels[c].end(), block[c].begin(), block[c].end());
  }
  if (progress != nullptr) progress->set_fraction(1.0);

  std::vector<std::vector<double>> tail;
  if (traced) {
    tail = chain.flush_traced(block_trace);
    pass.trace->insert(pass.trace->end(), block_trace.required.begin(), block_trace.required.end());
  } else {
    tail = chain.flush();
  }
  for (std::size_t c = 0; c < channels; ++c) {
    auto& out = pass.channels[c];
    out.insert(out.end(), tail[c].begin(), tail[c].end());
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(latency, out.size())));
    out.resize(std::min(out.size(), n));
  }
  return pass;
}

}  // namespace tarvik::core::chain
