#pragma once
// Recorder: the one-second checkpoints of an analysis, one list per stage.
// Entry k of a list is that stage's state just before frame k × hop; a
// stage that was not built leaves its list empty.
#include <cstddef>
#include <vector>

#include "tarvik/core/dsp/eq.hpp"
#include "tarvik/core/dsp/limiter.hpp"
#include "tarvik/core/dsp/match_eq.hpp"
#include "tarvik/core/dsp/multiband.hpp"
#include "tarvik/core/dsp/width.hpp"

namespace tarvik::core::chain::preview {

struct Recorder {
  std::vector<dsp::HighShelf> shelf_states;
  std::vector<dsp::Multiband> multiband_states;  // snapshots: no band scratch
  std::vector<dsp::MatchEq> match_states;
  std::vector<dsp::LowBandWidth> width_states;
  std::vector<dsp::Limiter> limiter_states;  // of the pass that rendered the master
};

// The one-second points `recorder` holds checkpoints at: its longest list's
// length (the limiter's, unless the master was not rendered at its gain;
// then a shaping stage's).
std::size_t checkpoint_seconds(const Recorder& recorder);

}  // namespace tarvik::core::chain::preview
