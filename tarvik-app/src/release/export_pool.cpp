/*
 * Exports tracks through a worker pool, one slot per index. Each outcome and its start and finish
 * times go into that slot under its own lock, so readers can poll while workers run. A failed
 * export raises the shared stop flag.
 */
#include "tarvik/app/release/export_pool.hpp"

#include <cxxabi.h>

#include <new>

#include "tarvik/app/runtime/guard.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::release {

namespace {

double seconds_since(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

}  // namespace

// at() throws on a bad index before any lock is taken. The value is copied out under the lock.
std::optional<core::Result<engine::ExportReport>> ExportSlots::result(std::size_t index) const {
  std::scoped_lock hold(results_.at(index).lock);
  return results_[index].value;
}

std::optional<std::pair<double, double>> ExportSlots::timing(std::size_t index) const {
  std::scoped_lock hold(timings_.at(index).lock);
  return timings_[index].value;
}

void run_export_pool(ExportSlots& slots, std::size_t workers, std::chrono::steady_clock::time_point began,
                     const std::function<core::Result<engine::ExportReport>(std::size_t index)>& export_one) {
  const auto stop = [&slots] { return slots.stop_.load(); };
  const auto one = [&](std::size_t i) {
    const double started = seconds_since(began);
    core::Result<engine::ExportReport> result = core::fail("");
    try {
      result = export_one(i);
    } catch (const abi::__forced_unwind&) {
      // Thread cancellation unwinds through this exception and must be passed on; swallowing it in
      // catch (...) would abort the process.
      throw;
    } catch (const std::bad_alloc&) {
      // Not a fault: the memory left could not hold what this track needs.
      result = core::fail(std::string("not enough memory to export this track"));
    } catch (...) {
      result = core::fail(core::text::format("this track failed unexpectedly (a bug in Halvane): {}",
                                             runtime::guard::panic_words(std::current_exception())));
    }
    if (!result) slots.stop_.store(true);
    const double finished = seconds_since(began);
    {
      // Timing is stored before the result, so whoever sees a result can also read its timing.
      std::scoped_lock hold(slots.timings_[i].lock);
      slots.timings_[i].value = std::pair(started, finished);
    }
    std::scoped_lock hold(slots.results_[i].lock);
    slots.results_[i].value = std::move(result);
  };
  runtime::run_pool(slots.size(), workers, stop, one);
}

}  // namespace tarvik::app::release
