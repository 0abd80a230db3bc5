#pragma once
// The threads the asynchronous commands run on: made on demand and kept for
// reuse, so that no call ever waits for another call's work. An idle thread
// takes the next call; when none is idle a new one is started. Threads are
// detached and never joined: the pool never holds up the process's exit.
#include <functional>
#include <optional>
#include <string>

namespace tarvik::app::commands {

// Runs `work` on a pool thread and returns at once. When no idle thread is
// there and none can be started, returns the system's reason and `work` never
// runs. A throw escaping `work` is logged and ends nothing but that call.
std::optional<std::string> run_on_pool(std::function<void()> work);

// How many threads the pool has started so far (idle or busy).
std::size_t pool_threads();

}  // namespace tarvik::app::commands
