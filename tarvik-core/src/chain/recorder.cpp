/*
 * Finds how far the recorded checkpoints reach: the longest of the five state lists, or zero if
 * all are empty.
 */
#include "tarvik/core/chain/recorder.hpp"

#include <algorithm>

namespace tarvik::core::chain::preview {

std::size_t checkpoint_seconds(const Recorder& recorder) {
  return std::max({recorder.shelf_states.size(), recorder.multiband_states.size(), recorder.match_states.size(),
                   recorder.width_states.size(), recorder.limiter_states.size()});
}

}  // namespace tarvik::core::chain::preview
