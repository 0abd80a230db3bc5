/*
 * Runs an indexed job over a fixed set of threads, round after round, with the calling thread
 * taking share 0. A new round number wakes the helpers, and run returns only after each has
 * counted itself out of pending_.
 */
#include "tarvik/app/runtime/round_threads.hpp"

#include <cxxabi.h>

#include <algorithm>

namespace tarvik::app::runtime {

RoundThreads::RoundThreads(std::size_t count, std::size_t threads) : count_(count), faults_(count) {
  const std::size_t wanted = std::min(std::max<std::size_t>(threads, 1), std::max<std::size_t>(count, 1));
  helpers_.reserve(wanted - 1);
  try {
    for (std::size_t t = 1; t < wanted; ++t) helpers_.emplace_back([this, t] { serve(t); });
  } catch (...) {
    // A thread that failed to start leaves earlier helpers running; they must be joined before the
    // vector is destroyed, or std::terminate follows.
    stop_helpers();
    throw;
  }
}

RoundThreads::~RoundThreads() { stop_helpers(); }

void RoundThreads::stop_helpers() {
  {
    std::lock_guard held(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  for (std::thread& helper : helpers_)
    if (helper.joinable()) helper.join();
}

void RoundThreads::work_share(std::size_t thread) {
  // Shares are strided and never overlap, so faults_ needs no lock: with threads() at 4, thread 1
  // takes 1, 5, 9.
  for (std::size_t k = thread; k < count_; k += threads()) {
    try {
      (*job_)(k);
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (...) {
      faults_[k] = std::current_exception();
    }
  }
}

void RoundThreads::serve(std::size_t thread) {
  std::size_t seen = 0;
  for (;;) {
    {
      std::unique_lock held(mutex_);
      wake_.wait(held, [&] { return ending_ || round_ != seen; });
      if (ending_) return;
      seen = round_;
    }
    work_share(thread);
    bool last = false;
    {
      std::lock_guard held(mutex_);
      last = --pending_ == 0;
    }
    if (last) done_.notify_one();
  }
}

void RoundThreads::run(const std::function<void(std::size_t k)>& job) {
  std::fill(faults_.begin(), faults_.end(), nullptr);
  {
    std::lock_guard held(mutex_);
    job_ = &job;
    pending_ = helpers_.size();
    ++round_;
  }
  wake_.notify_all();
  work_share(0);
  {
    std::unique_lock held(mutex_);
    done_.wait(held, [&] { return pending_ == 0; });
    job_ = nullptr;
  }
  // Faults are scanned by index, so the lowest failing k is reported whichever thread failed
  // first.
  for (const std::exception_ptr& fault : faults_)
    if (fault) std::rethrow_exception(fault);
}

}  // namespace tarvik::app::runtime
