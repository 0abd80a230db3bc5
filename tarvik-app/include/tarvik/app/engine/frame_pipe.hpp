#pragma once
// Frames handed from the thread that renders a master to a thread that
// reads them, a bounded piece at a time: the readers of a master that is
// never held whole (its rows' files, its MP3's encodes) each take theirs
// through one.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tarvik/core/buffer.hpp"

namespace tarvik::app::engine {

// What a reader meets when the frames it waits for will never come.
struct FramesFailed {
  std::string sentence;
};

// Frames handed from one thread to the thread that reads them. The writer
// waits while `bound` frames are held, so nothing grows with the master;
// once the reader has left, frames are dropped.
class FramePipe {
 public:
  static constexpr std::size_t bound = 16384;

  explicit FramePipe(std::size_t channels) : held_(channels) {}

  // Frames [skip, skip + count) of piece[c] onto channel c, each times
  // `gain` when there is one.
  void put(core::Channels piece, std::size_t skip, std::size_t count, std::optional<double> gain) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return left_ || held_[0].size() < bound; });
    if (left_) return;
    for (std::size_t c = 0; c < held_.size(); ++c) {
      const auto first = piece[c].begin() + static_cast<std::ptrdiff_t>(skip);
      auto& to = held_[c];
      to.insert(to.end(), first, first + static_cast<std::ptrdiff_t>(count));
      if (gain) {
        for (auto v = to.end() - static_cast<std::ptrdiff_t>(count); v != to.end(); ++v) *v *= *gain;
      }
    }
    ready_.notify_one();
  }
  // No frames after these.
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }
  // No frames after these, and the reader is told why.
  void fail(const std::string& sentence) {
    const std::lock_guard lock(mutex_);
    if (!failure_) failure_ = sentence;
    closed_ = true;
    ready_.notify_one();
  }
  // The reader reads no more.
  void leave() {
    const std::lock_guard lock(mutex_);
    left_ = true;
    room_.notify_one();
  }
  // Moves every frame held onto the end of to[c], waiting for one unless the
  // pipe is closed; false once it is closed and empty. A failed pipe throws
  // `FramesFailed`.
  bool take(std::vector<std::vector<double>>& to) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !held_[0].empty(); });
    if (failure_) throw FramesFailed{*failure_};
    if (held_[0].empty()) return false;
    for (std::size_t c = 0; c < held_.size(); ++c) {
      to[c].insert(to[c].end(), held_[c].begin(), held_[c].end());
      held_[c].clear();
    }
    room_.notify_one();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable ready_;
  std::vector<std::vector<double>> held_;
  bool closed_ = false;
  bool left_ = false;
  std::optional<std::string> failure_;
};

}  // namespace tarvik::app::engine
