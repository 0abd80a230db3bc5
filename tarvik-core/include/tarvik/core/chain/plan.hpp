#pragma once
// Plan: a fully decided chain for one file — the target it serves, the
// parameters of every optional shaping stage (absent: not built), the
// limiter lookahead and the loudness gain. Never owns buffers.
#include <array>
#include <optional>

#include "tarvik/core/chain/target.hpp"
#include "tarvik/core/dsp/clipper.hpp"
#include "tarvik/core/dsp/eq.hpp"
#include "tarvik/core/dsp/multiband.hpp"
#include "tarvik/core/dsp/width.hpp"

namespace tarvik::core::chain {

struct Plan {
  Target target;  // its ceiling_dbtp is the limiter's ceiling
  std::optional<dsp::ShelfParams> shelf;
  std::optional<dsp::MultibandParams> multiband;
  std::optional<std::array<double, 30>> match_gains_db;  // dB per peaking band
  std::optional<dsp::WidthParams> width;
  std::optional<dsp::ClipperParams> clipper;
  double lookahead_ms = 0.0;  // limiter lookahead, ms
  double gain_db = 0.0;       // loudness gain before the limiter, dB

  // Every field equal; floats by value, so a NaN makes plans unequal.
  bool operator==(const Plan& other) const;
  // The five shaping stages equal, whatever the targets, gains and
  // lookaheads: the stored shaping states still apply.
  bool same_shaping(const Plan& other) const;
};

}  // namespace tarvik::core::chain
