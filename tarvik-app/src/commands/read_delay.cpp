#include "tarvik/app/commands/read_delay.hpp"

#include "tarvik/app/commands/load_worker.hpp"
#include "tarvik/app/runtime/self_test_env.hpp"

namespace tarvik::app::commands {

core::Result<void> autotest_read_delay(const model::AppHandle&, std::uint64_t ms) {
  // The readout's `autotest` is this same function: what the driver sees is
  // what is allowed.
  if (!runtime::autotest_present()) return core::fail("only the self-test may slow reads down");
  AUTOTEST_READ_DELAY_MS.store(ms);
  return {};
}

}  // namespace tarvik::app::commands
