#pragma once
// The self-test's held make: while the hold is on, each track of a make
// waits after its analysis, before it is stored as made, so that the driver
// looks at the window while it makes however slow the machine is.
#include <chrono>

#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::commands {

// The longest a track waits for a hold that is never let go.
inline constexpr std::chrono::seconds make_hold_bound{120};

// Puts the hold on or lets it go (every waiting track goes on at once);
// outside the self-test refused with "only the self-test may hold the make"
// and the hold stays as it was. Must be called without the model's lock.
core::Result<void> autotest_make_hold(const model::AppHandle& app, bool on);

// Waits while the hold is on, at most `make_hold_bound` from the call.
void wait_make_hold();

}  // namespace tarvik::app::commands
