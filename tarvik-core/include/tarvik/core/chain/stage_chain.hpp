#pragma once
// Chain: one set of built stages in the chain's fixed order — high shelf,
// multiband, match EQ, low-band width, clipper, loudness gain, limiter —
// run over blocks and flushed at the end of a file.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tarvik/core/dsp/clipper.hpp"
#include "tarvik/core/dsp/eq.hpp"
#include "tarvik/core/dsp/limiter.hpp"
#include "tarvik/core/dsp/match_eq.hpp"
#include "tarvik/core/dsp/multiband.hpp"
#include "tarvik/core/dsp/width.hpp"

namespace tarvik::core::chain {

struct Chain {
  std::optional<dsp::Clipper> clipper;       // stage 5
  std::optional<dsp::Multiband> multiband;   // stage 2
  dsp::Limiter limiter;                      // stage 7, always present
  std::optional<dsp::HighShelf> shelf;       // stage 1
  std::optional<dsp::MatchEq> match_eq;      // stage 3
  std::optional<dsp::LowBandWidth> width;    // stage 4
  double gain = 1.0;                         // stage 6, linear factor
  std::size_t channels = 0;                  // channel count the stages were built for
  double sample_rate = 0.0;                  // Hz

  // A chain of the limiter and the gain alone; shaping stages are added by
  // setting their fields.
  Chain(std::size_t channels, double sample_rate, dsp::Limiter limiter, double gain);

  // Stages 1–6 over the block in place (the limiter is not run).
  void shape_and_gain(std::span<std::vector<double>> block);

  // The shaping stages' tails (the multiband stage's delay; empty without
  // it) through stages 3–6, one sequence per channel; afterwards every
  // shaping stage is as newly built (the clipper keeps its counters).
  std::vector<std::vector<double>> flush_multiband();

  // The whole chain's tail: the shaping tail limited, then the limiter's
  // `latency` frames; afterwards the chain is as newly built apart from the
  // clipper's and limiter's counters.
  std::vector<std::vector<double>> flush();

  // As `flush`; `trace` then holds the limiter's records of the shaping
  // tail followed by those of its own flush (whatever it held before).
  std::vector<std::vector<double>> flush_traced(dsp::LimiterTrace& trace);
};

}  // namespace tarvik::core::chain
