#pragma once
// The multiband stage as several stages of the pipeline, so that its parts
// overlap: each channel's crossover split is a stage of its own, a block
// ahead of the shaver and the sum, which stay one stage (the shaver links
// the channels). Each block meets the operations of
// `dsp::Multiband::process_block` in its order, so the bits are the same.
#include <memory>
#include <vector>

#include "tarvik/core/chain/stage_pipeline.hpp"
#include "tarvik/core/dsp/multiband.hpp"

namespace tarvik::core::chain {

// One split stage per channel, then the shaver's stage, which carries the
// multiband's delay and its tail. The stages share `multiband` (each split
// stage its channel's crossover state, the last one the shaver) and must run
// in one pipeline, in the order given.
std::vector<PipeStage> multiband_stages(std::shared_ptr<dsp::Multiband> multiband);

}  // namespace tarvik::core::chain
