#pragma once
// The shaped signal (the source through a plan's shaping stages) made again
// from the source and an analysis' one-second checkpoints, never held whole:
// stretches of a few seconds are shaped on several threads at once, each
// from the checkpoint at its first frame, and handed on in order through a
// bounded ring. Every frame is the one the whole-file passes give, to the
// bit, whatever the number of threads or the stretch length.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "tarvik/core/analysis/pieces.hpp"
#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/recorder.hpp"
#include "tarvik/core/chain/stage_set.hpp"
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

// What a clipper did over a whole signal: frames with a sample above its
// knee, and frames where such a sample came out at or above its ceiling.
struct ClipperCounts {
  std::uint64_t touched_frames = 0;
  std::uint64_t ceiling_frames = 0;
};

// What record_shaping measures of the shaped signal beside its checkpoints.
struct ShapedMeasures {
  std::optional<double> lufs;  // integrated loudness (LUFS), absent as integrated_loudness leaves it
  double sample_peak = 0.0;    // largest |x|, NaN ignored (linear)
  ClipperCounts clipped;       // what a planned clipper did over the whole signal
};

// The checkpoints of `plan`'s shaping stages over `source`, one second at a
// time on this thread, the shaped signal never held: what the whole-file
// passes record, so that a stream made from them is that signal to the bit.
// With `measured` given, the shaped signal's measures into it.
Recorder record_shaping(const ShapingSource& source, const Plan& plan, ShapedMeasures* measured = nullptr);

// The shaped signal of `plan`'s shaping stages over `source` read by pieces
// in any order, each stretch of `stretch_seconds` shaped again from its
// checkpoint when a piece reaches it (the last one kept): for measurements
// that read a little behind and ahead of where they are. The checkpoints
// must outlive the pieces; the same bits as the stream.
analysis::SignalPieces shaped_pieces(ShapingSource source, const Plan& plan, const Recorder& checkpoints,
                                     std::size_t stretch_seconds = 2);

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
  // The shaped signal's length (the source's), frames; its channels and
  // rate (Hz).
  std::size_t frames() const { return source_.frames; }
  std::size_t channels() const { return source_.channels; }
  double sample_rate() const { return source_.sample_rate; }

 private:
  struct Slot {
    std::vector<std::vector<double>> block;
    std::size_t stretch = 0;
    bool ready = false;
  };

  void shape(std::size_t stretch, std::vector<std::vector<double>>& block, std::optional<StageSet>& stages) const;
  void work();
  void stop();

  const ShapingSource source_;
  const Plan plan_;
  const Recorder& checkpoints_;
  const std::size_t hop_, stretch_, stretches_;
  std::vector<Slot> ring_;
  std::optional<StageSet> caller_stages_;  // the stages of the caller's own stretches (no threads)
  std::size_t released_ = 0;  // stretches the caller is done with
  bool holding_ = false;      // stretch `released_` is in the caller's hands
  std::size_t claimed_ = 0;   // stretches taken by a shaping thread
  std::size_t position_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::jthread> workers_;
};

// A stretch of a shaped-signal stream held in one piece for readers that
// look a little behind and ahead of where they are: frames [first(),
// first() + held) of each channel, pulled from the stream as `reach` asks
// and let go as `drop_before` allows.
class ShapedWindow {
 public:
  explicit ShapedWindow(ShapedStream& stream) : stream_(stream), held_(stream.channels()) {}

  // Pulls blocks until frames before `to` (at most the stream's length) are
  // held (std::logic_error when the stream was read past by another reader).
  void reach(std::size_t to);
  // Frames before `at` have no reader left.
  void drop_before(std::size_t at);

  // The first frame held; the held frames, one sequence per channel.
  std::size_t first() const { return first_; }
  std::span<const std::vector<double>> held() const { return held_; }
  // The stream's length, channels and rate.
  std::size_t frames() const { return stream_.frames(); }
  std::size_t channels() const { return held_.size(); }
  double sample_rate() const { return stream_.sample_rate(); }

 private:
  ShapedStream& stream_;
  std::vector<std::vector<double>> held_;
  std::size_t first_ = 0;
};

}  // namespace tarvik::core::chain::preview
