#include "tarvik/app/commands/read_delay.hpp"

#include "tarvik/app/commands/load_worker.hpp"
#include "tarvik/app/readout/readout.hpp"

namespace tarvik::app::commands {

core::Result<void> autotest_read_delay(const AppHandle& app, std::uint64_t ms) {
  bool on = false;
  {
    // The readout's own flag: what the driver sees is what is allowed.
    const ModelGuard model = lock(*app.state);
    on = build_readout(*model).autotest;
  }
  if (!on) return core::fail("only the self-test may slow reads down");
  AUTOTEST_READ_DELAY_MS.store(ms);
  return {};
}

}  // namespace tarvik::app::commands
