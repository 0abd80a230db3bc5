#pragma once
// A few threads kept for a burst of short rounds of work: each round runs
// `job(k)` for k = 0 … count − 1 and returns when every k is done. Item k
// always runs on the same thread (k modulo the thread count; the caller's own
// thread is the first), so that what item k touches between rounds is never
// shared by two threads. Rounds are sequential: every write of a round is
// seen by the caller once `run` returns.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvik::app::runtime {

class RoundThreads {
 public:
  // Starts threads − 1 helpers beside the caller (none for 0 or 1). A helper
  // that cannot be started throws std::system_error after the helpers already
  // started have been ended.
  RoundThreads(std::size_t count, std::size_t threads);
  ~RoundThreads();
  RoundThreads(const RoundThreads&) = delete;
  RoundThreads& operator=(const RoundThreads&) = delete;

  // Threads working a round, the caller included (at least 1).
  std::size_t threads() const { return helpers_.size() + 1; }

  // One round over the `count` items. A throw from `job` ends only that item;
  // once the round is over, the throw of the lowest item is thrown again here.
  void run(const std::function<void(std::size_t k)>& job);

 private:
  void serve(std::size_t thread);
  // The items of `thread`; the first throw kept in `faults[k]`.
  void work_share(std::size_t thread);
  void stop_helpers();

  std::size_t count_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::size_t round_ = 0;     // rounds begun
  std::size_t pending_ = 0;   // helpers still working the current round
  bool ending_ = false;
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::vector<std::exception_ptr> faults_;
  std::vector<std::thread> helpers_;
};

}  // namespace tarvik::app::runtime
