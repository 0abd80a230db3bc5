#pragma once
// The shaped signal (the source through a plan's shaping stages) made again
// from the source and an analysis' one-second checkpoints, never held whole:
// stretches of a few seconds are shaped on several threads at once, each
// from the checkpoint at its first frame, and handed on in order through a
// bounded ring. Every frame is the one the whole-file passes give, to the
// bit, whatever the number of threads or the stretch length.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/recorder.hpp"
#include "tarvik/core/float_source.hpp"

namespace tarvik::core::chain::preview {

// Where a stream reads its source: `frames` frames of `channels` channels at
// `sample_rate` Hz; `read(from, to, into)` puts frames [from, to) of every
// channel into `into` (one sequence per channel, resized), read back as the
// doubles the whole-file passes read. Called from several threads at once.
struct ShapingSource {
  std::size_t frames = 0;
  std::size_t channels = 0;
  double sample_rate = 0.0;
  std::function<void(std::size_t from, std::size_t to, std::vector<std::vector<double>>& into)> read;
};

// The source as a whole buffer, or held as 32-bit floats, read back as the
// same doubles (either must outlive the stream).
ShapingSource source_of(const AudioBuffer& audio);
ShapingSource source_of(const FloatSource& held);

class ShapedStream {
 public:
  // The shaping stages of `plan` (its gain and limiter left out) over
  // `source`, from `checkpoints` recorded when those stages ran over the whole
  // source at its rate (they must outlive the stream); `stretch_seconds` (at least 1) checkpoints apart, on
  // `threads` threads (1: on the caller's thread, as `next` is called).
  // A planned stage whose list misses a checkpoint a stretch starts at is
  // refused (std::invalid_argument).
  ShapedStream(ShapingSource source, const Plan& plan, const Recorder& checkpoints, unsigned threads,
               std::size_t stretch_seconds = 2);
  ~ShapedStream();
  ShapedStream(const ShapedStream&) = delete;
  ShapedStream& operator=(const ShapedStream&) = delete;

  // The next block of the shaped signal (one sequence per channel), which
  // starts at frame `position()` before the call; empty after the last.
  // Valid until the next call. A failure of a shaping thread is thrown here.
  std::span<const std::vector<double>> next();
  // Frames handed on so far, the block in hand included.
  std::size_t position() const { return position_; }
  // The shaped signal's length (the source's), frames.
  std::size_t frames() const { return source_.frames; }

 private:
  struct Slot {
    std::vector<std::vector<double>> block;
    std::size_t stretch = 0;
    bool ready = false;
  };

  void shape(std::size_t stretch, std::vector<std::vector<double>>& block) const;
  void work();
  void stop();

  const ShapingSource source_;
  const Plan plan_;
  const Recorder& checkpoints_;
  const std::size_t hop_, stretch_, stretches_;
  std::vector<Slot> ring_;
  std::size_t released_ = 0;  // stretches the caller is done with
  bool holding_ = false;      // stretch `released_` is in the caller's hands
  std::size_t claimed_ = 0;   // stretches taken by a shaping thread
  std::size_t position_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> workers_;
};

}  // namespace tarvik::core::chain::preview
