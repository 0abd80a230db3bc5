#include "tarvik/app/commands/make_hold.hpp"

#include <condition_variable>
#include <mutex>

#include "tarvik/app/runtime/self_test_env.hpp"

namespace tarvik::app::commands {

namespace {

std::mutex hold_mutex;
std::condition_variable hold_changed;
bool held = false;

}  // namespace

core::Result<void> autotest_make_hold(const model::AppHandle&, bool on) {
  // The readout's `autotest` is this same function: what the driver sees is
  // what is allowed.
  if (!runtime::autotest_present()) return core::fail("only the self-test may hold the make");
  {
    const std::scoped_lock hold(hold_mutex);
    held = on;
  }
  hold_changed.notify_all();
  return {};
}

void wait_make_hold() {
  std::unique_lock hold(hold_mutex);
  hold_changed.wait_for(hold, make_hold_bound, [] { return !held; });
}

}  // namespace tarvik::app::commands
