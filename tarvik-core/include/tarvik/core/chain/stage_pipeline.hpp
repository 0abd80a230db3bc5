#pragma once
// The chain's stages over a whole file at once, each on its own thread:
// stage k works on second s while stage k + 1 works on second s − 1. Every
// stage sees exactly the blocks it sees when the stages run one after the
// other over the whole file (one-second blocks of its input counted from
// frame 0, its delay removed, its tail after the last block), so the output
// is the same to the bit, whatever the number of threads. A stage that is a
// few blocks ahead of the next one waits for it.
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "tarvik/core/buffer.hpp"

namespace tarvik::core::chain {

struct PipeStage {
  std::size_t latency = 0;  // frames of delay the stage adds
  std::function<void(std::span<std::vector<double>>)> process;  // one block, in place
  std::function<std::vector<std::vector<double>>()> tail;        // after the last block
};

// `stages` in order over `source` (never changed) on at most `threads`
// threads (one thread takes them in turn); the output has the length the
// last stage leaves (the source's, for stages whose tail gives back their
// delay). The source's channels must be of one length
// (std::invalid_argument). A stage that throws ends the run; the first
// exception is rethrown.
AudioBuffer run_stage_pipeline(const AudioBuffer& source, std::span<PipeStage> stages, unsigned threads);

// The same, the output made in `storage` when it has the source's channel
// count and each channel the source's length: a buffer allocated beforehand
// (every frame of it is written before it is read, so what it holds does not
// matter), so that the run does not wait for the whole output's memory.
// Storage of another shape is dropped and the output allocated as above.
AudioBuffer run_stage_pipeline(const AudioBuffer& source, std::span<PipeStage> stages, unsigned threads,
                               AudioBuffer storage);

// The same run with the output made in the memory of `audio`, the source,
// which the caller gives up: no second whole buffer. The same output, to
// the bit.
AudioBuffer run_stage_pipeline_in_place(AudioBuffer&& audio, std::span<PipeStage> stages, unsigned threads);

// The same run with the output never held whole: the stages hand their
// blocks on through room for a few seconds of frames (each stage's lead and
// delay), reused once every stage has read past it, so that a last stage
// that observes its blocks sees the whole output, which is then gone. Gives
// the output's length. Same rules and failures as `run_stage_pipeline`.
std::size_t stream_stage_pipeline(const AudioBuffer& source, std::span<PipeStage> stages, unsigned threads);

}  // namespace tarvik::core::chain
