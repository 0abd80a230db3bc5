#pragma once
// Exporting a release on the track pool: one track's export per thread at a
// time, each result and timing in its own slot, and the first failure
// keeping the pool from starting further tracks.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "tarvik/app/engine/export.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::release {

// One slot per track, in list order, shared with the pool's threads. A slot
// a track never reached stays empty.
class ExportSlots {
 public:
  explicit ExportSlots(std::size_t tracks) : results_(tracks), timings_(tracks) {}

  std::size_t size() const { return results_.size(); }
  // Track `index`'s report or sentence; absent when it never started.
  std::optional<core::Result<engine::ExportReport>> result(std::size_t index) const;
  // Seconds after the export began at which track `index` started and
  // finished; absent when it never started.
  std::optional<std::pair<double, double>> timing(std::size_t index) const;
  // Set by the first failure: no further track starts.
  bool stopped() const { return stop_.load(); }

 private:
  friend void run_export_pool(ExportSlots&, std::size_t, std::chrono::steady_clock::time_point,
                              const std::function<core::Result<engine::ExportReport>(std::size_t)>&);
  template <class T>
  struct Slot {
    mutable std::mutex lock;
    std::optional<T> value;
  };
  std::vector<Slot<core::Result<engine::ExportReport>>> results_;
  std::vector<Slot<std::pair<double, double>>> timings_;
  std::atomic<bool> stop_{false};
};

// Exports tracks 0 … slots.size() − 1 on min(workers, max(1, tracks))
// threads (one when workers is 0) with `export_one`, which answers a track's
// report or sentence and throws only on a fault of the program; a fault
// becomes the sentence "this track failed unexpectedly (a bug in Halvane):
// {}". A sentence stops further tracks from starting; running ones finish.
void run_export_pool(ExportSlots& slots, std::size_t workers, std::chrono::steady_clock::time_point began,
                     const std::function<core::Result<engine::ExportReport>(std::size_t index)>& export_one);

}  // namespace tarvik::app::release
