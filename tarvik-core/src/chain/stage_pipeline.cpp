#include "tarvik/core/chain/stage_pipeline.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "tarvik/core/chain/stage_pass.hpp"

namespace tarvik::core::chain {

namespace {

// One stage's place in the run. Under the run's lock except `block`, which
// only the thread working the stage touches.
struct StageState {
  std::size_t next = 0;               // the next input frame to take
  std::vector<std::size_t> produced;  // output frames per channel so far, the delay's included
  std::size_t published = 0;          // output frames final, readable by the next stage
  std::optional<std::size_t> length;  // the output's length, once the tail is in
  bool busy = false;                  // a thread is working it
  std::vector<std::vector<double>> block;
};

// What a stage may do next: a block of its input, its tail, or nothing yet.
struct Step {
  enum class Kind { wait, block, finish } kind = Kind::wait;
  std::size_t from = 0, to = 0;  // input frames of a block
  std::size_t input_length = 0;  // known once the input is complete
};

// How many blocks a stage may have made ahead of the next one's reading.
constexpr std::size_t lead_blocks = 4;

class Pipeline {
 public:
  // With `ring` frames (fewer than the source's), the output is never held
  // whole: frame f lives in slot f mod ring, reused once every stage has
  // read past it.
  //
  // With `given_up` (`source` itself, which the caller gives up), the output
  // is made in the source's own memory. No stage writes a frame before the
  // first stage has read it, so every stage reads what it would read beside
  // a source of its own.
  Pipeline(const AudioBuffer& source, std::span<PipeStage> stages, AudioBuffer storage, std::size_t ring = 0,
           AudioBuffer* given_up = nullptr)
      : source_(given_up != nullptr ? out_ : source), stages_(stages), states_(stages.size()), n_(source.len()),
        hop_(checkpoint_hop(source.sample_rate)), ring_(ring < source.len() ? ring : 0) {
    const bool fits = storage.channels.size() == source.channels.size() &&
                      std::ranges::all_of(storage.channels, [&](const auto& c) { return c.size() == n_; });
    const std::size_t channels = source.channels.size();
    const double rate = source.sample_rate;
    if (given_up != nullptr) {
      out_ = std::exchange(*given_up, AudioBuffer{{}, rate});
    } else if (ring_ != 0) {
      out_.channels.assign(channels, std::vector<double>(ring_));
    } else if (fits) {
      out_ = std::move(storage);
    } else {
      out_.channels.assign(channels, std::vector<double>(n_));
    }
    out_.sample_rate = rate;
    for (StageState& s : states_) s.produced.assign(channels, 0);
  }

  // Works whichever stage can go on, the latest first so that what has
  // been taken flows out, until every stage is done or one failed.
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (failure_ || finished_ == stages_.size()) return;
      std::size_t k = stages_.size();
      Step step;
      for (std::size_t i = stages_.size(); i-- > 0;) {
        if (states_[i].length || states_[i].busy) continue;
        step = next_step(i);
        if (step.kind != Step::Kind::wait) {
          k = i;
          break;
        }
      }
      if (k == stages_.size()) {
        changed_.wait(lock);
        continue;
      }
      states_[k].busy = true;
      lock.unlock();
      std::exception_ptr thrown;
      std::size_t published = 0;
      std::optional<std::size_t> length;
      try {
        if (step.kind == Step::Kind::block) {
          published = take_block(k, step);
        } else {
          length = finish(k, step.input_length);
          published = *length;
        }
      } catch (...) {
        thrown = std::current_exception();
      }
      lock.lock();
      states_[k].busy = false;
      if (thrown) {
        if (!failure_) failure_ = thrown;
      } else {
        states_[k].next = step.to;
        states_[k].published = published;
        if (length) {
          states_[k].length = length;
          ++finished_;
        }
      }
      changed_.notify_all();
    }
  }

  AudioBuffer result() {
    const std::size_t length = output_length();
    for (auto& c : out_.channels) c.resize(length);
    return std::move(out_);
  }

  std::size_t output_length() const {
    if (failure_) std::rethrow_exception(failure_);
    return stages_.empty() ? n_ : *states_.back().length;
  }

 private:
  // Under the lock.
  Step next_step(std::size_t k) const {
    const bool input_done = k == 0 || states_[k - 1].length.has_value();
    const std::size_t available = k == 0 ? n_ : states_[k - 1].published;
    Step step;
    if (input_done) {
      step.input_length = k == 0 ? n_ : *states_[k - 1].length;
      if (states_[k].next >= step.input_length) {
        step.kind = Step::Kind::finish;
        step.from = step.to = states_[k].next;
        return step;
      }
    }
    const std::size_t from = states_[k].next;
    const std::size_t to = input_done ? std::min(from + hop_, step.input_length) : from + hop_;
    if (to > available) return step;
    // Every frame written or read lies between the earliest frame a stage
    // has still to read and the first stage's last: the first stage waits
    // while its block would reach the slot of a frame not yet read.
    if (ring_ != 0 && k == 0) {
      std::size_t unread = from;
      for (const StageState& s : states_) unread = std::min(unread, s.next);
      if (to > unread + ring_) return step;
    }
    // A stage waits while the next one has blocks enough to work on, so
    // that what waits between two stages stays a few blocks.
    if (k + 1 < states_.size() && !states_[k + 1].length &&
        states_[k].published >= states_[k + 1].next + lead_blocks * hop_) {
      return step;
    }
    step.kind = Step::Kind::block;
    step.from = from;
    step.to = to;
    return step;
  }

  // The frames a stage has made final: its output so far less its delay.
  std::size_t final_frames(const StageState& s, std::size_t latency) const {
    std::size_t frames = SIZE_MAX;
    for (const std::size_t made : s.produced) frames = std::min(frames, made - std::min(latency, made));
    return frames == SIZE_MAX ? 0 : frames;
  }

  // Output frame `at` of the stage lands on frame at − latency, while that
  // is a frame of its input: frames the stage has already read, which the
  // stage before it no longer writes and the stage after it not yet reads.
  void land(std::size_t channel, StageState& s, std::size_t latency, std::size_t input_length,
            std::span<const double> values) {
    double* to = out_.channels[channel].data();
    for (const double v : values) {
      const std::size_t at = s.produced[channel]++;
      if (at >= latency && at - latency < input_length) to[slot(at - latency)] = v;
    }
  }

  std::size_t slot(std::size_t frame) const { return ring_ != 0 ? frame % ring_ : frame; }

  std::size_t take_block(std::size_t k, const Step& step) {
    StageState& s = states_[k];
    const PipeStage& stage = stages_[k];
    const AudioBuffer& input = k == 0 ? source_ : out_;
    s.block.resize(input.channels.size());
    for (std::size_t c = 0; c < input.channels.size(); ++c) {
      const double* from = input.channels[c].data();
      if (k == 0 || ring_ == 0) {
        s.block[c].assign(from + step.from, from + step.to);
        continue;
      }
      // The block may wrap around the ring's end.
      const std::size_t first = slot(step.from), length = step.to - step.from;
      const std::size_t before_end = std::min(length, ring_ - first);
      s.block[c].assign(from + first, from + first + before_end);
      s.block[c].insert(s.block[c].end(), from, from + (length - before_end));
    }
    stage.process(std::span<std::vector<double>>(s.block));
    for (std::size_t c = 0; c < s.block.size(); ++c) {
      // More would land on frames not yet read.
      if (s.block[c].size() > step.to - step.from) throw std::logic_error("a stage lengthened its block");
      land(c, s, stage.latency, step.to, s.block[c]);
    }
    return final_frames(s, stage.latency);
  }

  std::size_t finish(std::size_t k, std::size_t input_length) {
    StageState& s = states_[k];
    const PipeStage& stage = stages_[k];
    const std::vector<std::vector<double>> rest = stage.tail ? stage.tail() : std::vector<std::vector<double>>{};
    for (std::size_t c = 0; c < out_.channels.size() && c < rest.size(); ++c)
      land(c, s, stage.latency, input_length, rest[c]);
    std::optional<std::size_t> length;
    for (const std::size_t made : s.produced) {
      const std::size_t channel_length = std::min(made - std::min(stage.latency, made), input_length);
      if (length && *length != channel_length) throw std::logic_error("a stage left its channels of unequal length");
      length = channel_length;
    }
    return length.value_or(0);
  }

  const AudioBuffer& source_;
  std::span<PipeStage> stages_;
  std::vector<StageState> states_;
  const std::size_t n_;
  const std::size_t hop_;
  const std::size_t ring_;  // frames of the output held; 0: all of them
  AudioBuffer out_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t finished_ = 0;
  std::exception_ptr failure_;
};

// Works the pipeline on up to `threads` threads, the calling one among them.
void work_pipeline(Pipeline& pipeline, std::size_t stages, unsigned threads) {
  const std::size_t workers = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(stages, 1));
  // The calling thread works too, so the run ends even when no helper
  // could be started.
  std::vector<std::jthread> helpers;
  try {
    helpers.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w) helpers.emplace_back([&pipeline] { pipeline.work(); });
  } catch (const std::system_error&) {
  }
  pipeline.work();
}

void check_pipeline_source(const AudioBuffer& source) {
  for (const auto& c : source.channels) {
    if (c.size() != source.len()) throw std::invalid_argument("the stage pipeline needs channels of one length");
  }
}

}  // namespace

AudioBuffer run_stage_pipeline(const AudioBuffer& source, std::span<PipeStage> stages, unsigned threads) {
  return run_stage_pipeline(source, stages, threads, AudioBuffer{});
}

AudioBuffer run_stage_pipeline(const AudioBuffer& source, std::span<PipeStage> stages, unsigned threads,
                               AudioBuffer storage) {
  check_pipeline_source(source);
  Pipeline pipeline(source, stages, std::move(storage));
  work_pipeline(pipeline, stages.size(), threads);
  return pipeline.result();
}

AudioBuffer run_stage_pipeline_in_place(AudioBuffer&& audio, std::span<PipeStage> stages, unsigned threads) {
  check_pipeline_source(audio);
  Pipeline pipeline(audio, stages, AudioBuffer{}, 0, &audio);
  work_pipeline(pipeline, stages.size(), threads);
  return pipeline.result();
}

std::size_t stream_stage_pipeline(const AudioBuffer& source, std::span<PipeStage> stages, unsigned threads) {
  check_pipeline_source(source);
  // Room for every stage to work on a block while the one before it makes
  // the next, with every stage's delay: some stage can always go on (that
  // needs a block and a delay per stage, and one more), and the stages run
  // side by side.
  const std::size_t hop = checkpoint_hop(source.sample_rate);
  std::size_t ring = (2 * stages.size() + 2) * hop;
  for (const PipeStage& stage : stages) ring += stage.latency;
  Pipeline pipeline(source, stages, AudioBuffer{}, ring);
  work_pipeline(pipeline, stages.size(), threads);
  return pipeline.output_length();
}

}  // namespace tarvik::core::chain
