#pragma once
// The integrated loudness of a pass's output measured while the pass writes
// it: one thread per channel follows the written frames through the
// K-weighting, and the channels' block energies are integrated in their
// order once the pass is done, so the value is integrated_loudness's of the
// finished output, to the bit.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarvik::core::chain {

class LoudnessBeside {
 public:
  // Follows `channels` (each at least `frames` long, written from frame 0
  // on) of a signal of `frames` frames at `sample_rate` Hz. The memory must
  // stay where it is until `lufs` returns or this is gone.
  LoudnessBeside(std::vector<const double*> channels, std::size_t frames, double sample_rate);
  ~LoudnessBeside();
  LoudnessBeside(const LoudnessBeside&) = delete;
  LoudnessBeside& operator=(const LoudnessBeside&) = delete;

  // Frames [0, `frames`) of every channel are written (never fewer than told
  // before).
  void written(std::size_t frames);

  // Once every frame is written: the integrated loudness (LUFS) as
  // integrated_loudness gives it for the channels at `frames` frames; absent
  // as there. A follower's failure is thrown here.
  std::optional<double> lufs();

 private:
  void follow(std::size_t c);
  void stop();

  std::vector<const double*> channels_;
  const std::size_t frames_;
  const double sample_rate_;
  std::vector<std::vector<double>> energies_;  // per channel, written by its follower alone
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t written_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> followers_;  // none: measured in `lufs` itself
};

}  // namespace tarvik::core::chain
