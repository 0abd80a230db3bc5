/*
 * Measures a buffer's integrated loudness while another thread is still filling it. One follower
 * thread per channel computes block energies and sleeps, inside the callback it passes along,
 * until written() reports the frames it needs. lufs() joins the followers and integrates their
 * energies, so it blocks until written() has covered those frames. If the threads could not be
 * started, lufs() measures on the calling thread.
 */
#include "tarvik/core/chain/loudness_beside.hpp"

#include <span>
#include <system_error>

#include "tarvik/core/analysis/loudness.hpp"

namespace tarvik::core::chain {

namespace {

// Thrown into a follower's measurement when the pass is abandoned.
struct Abandoned {};

}  // namespace

LoudnessBeside::LoudnessBeside(std::vector<const double*> channels, std::size_t frames, double sample_rate)
    : channels_(std::move(channels)), frames_(frames), sample_rate_(sample_rate), energies_(channels_.size()) {
  try {
    for (std::size_t c = 0; c < channels_.size(); ++c) followers_.emplace_back([this, c] { follow(c); });
  } catch (const std::system_error&) {
    // Too few threads: the output is measured once it is done.
    stop();
    // An empty list is what sends lufs() down its serial path.
    followers_.clear();
    stop_ = false;
  }
}

LoudnessBeside::~LoudnessBeside() { stop(); }

void LoudnessBeside::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (auto& f : followers_) {
    if (f.joinable()) f.join();
  }
}

void LoudnessBeside::written(std::size_t frames) {
  {
    std::lock_guard lock(mutex_);
    // A total counted from frame 0, not an increment.
    written_ = frames;
  }
  changed_.notify_all();
}

void LoudnessBeside::follow(std::size_t c) {
  try {
    // Each follower writes only its own element, so this needs no lock; the join in lufs() makes
    // it visible there.
    energies_[c] = analysis::channel_block_energies(
        std::span<const double>(channels_[c], frames_), sample_rate_, [this](std::size_t end) {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return stop_ || written_ >= end; });
          // Reached with too few frames only after stop(); the throw is the way out of the
          // measurement. A follower whose frames are present carries on.
          if (written_ < end) throw Abandoned{};
        });
  } catch (const Abandoned&) {
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::current_exception();
  }
}

std::optional<double> LoudnessBeside::lufs() {
  if (followers_.empty()) {
    for (std::size_t c = 0; c < channels_.size(); ++c) {
      energies_[c] = analysis::channel_block_energies(std::span<const double>(channels_[c], frames_), sample_rate_,
                                                      [](std::size_t) {});
    }
  } else {
    for (auto& f : followers_) f.join();
    followers_.clear();
    if (failure_) std::rethrow_exception(failure_);
  }
  if (channels_.empty()) return std::nullopt;
  return analysis::integrate_block_energies(energies_);
}

}  // namespace tarvik::core::chain
