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
  Pipeline(const AudioBuffer& source, std::span<PipeStage> stages, AudioBuffer storage)
      : source_(source), stages_(stages), states_(stages.size()), n_(source.len()),
        hop_(checkpoint_hop(source.sample_rate)) {
    const bool fits = storage.channels.size() == source.channels.size() &&
                      std::ranges::all_of(storage.channels, [&](const auto& c) { return c.size() == n_; });
    if (fits) {
      out_ = std::move(storage);
    } else {
      out_.channels.assign(source.channels.size(), std::vector<double>(n_));
    }
    out_.sample_rate = source.sample_rate;
    for (StageState& s : states_) s.produced.assign(source.channels.size(), 0);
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
    if (failure_) std::rethrow_exception(failure_);
    const std::size_t length = stages_.empty() ? n_ : *states_.back().length;
    for (auto& c : out_.channels) c.resize(length);
    return std::move(out_);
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
      if (at >= latency && at - latency < input_length) to[at - latency] = v;
    }
  }

  std::size_t take_block(std::size_t k, const Step& step) {
    StageState& s = states_[k];
    const PipeStage& stage = stages_[k];
    const AudioBuffer& input = k == 0 ? source_ : out_;
    s.block.resize(input.channels.size());
    for (std::size_t c = 0; c < input.channels.size(); ++c) {
      const double* from = input.channels[c].data();
      s.block[c].assign(from + step.from, from + step.to);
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
  AudioBuffer out_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t finished_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

AudioBuffer run_stage_pipeline(const AudioBuffer& source, std::span<PipeStage> stages, unsigned threads) {
  return run_stage_pipeline(source, stages, threads, AudioBuffer{});
}

AudioBuffer run_stage_pipeline(const AudioBuffer& source, std::span<PipeStage> stages, unsigned threads,
                               AudioBuffer storage) {
  for (const auto& c : source.channels) {
    if (c.size() != source.len()) throw std::invalid_argument("the stage pipeline needs channels of one length");
  }
  Pipeline pipeline(source, stages, std::move(storage));
  const std::size_t workers = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(stages.size(), 1));
  {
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
  return pipeline.result();
}

}  // namespace tarvik::core::chain
