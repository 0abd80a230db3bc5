#pragma once
// The self-test's slow disk: every region read of the focused track that
// goes to the file first waits AUTOTEST_READ_DELAY_MS (load_worker.hpp).
#include <cstdint>

#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::commands {

// Sets the wait to `ms` milliseconds (0: none) from the next read on; outside
// the self-test refused with "only the self-test may slow reads down" and
// the wait stays. Must be called without holding the model's lock.
core::Result<void> autotest_read_delay(const model::AppHandle& app, std::uint64_t ms);

}  // namespace tarvik::app::commands
