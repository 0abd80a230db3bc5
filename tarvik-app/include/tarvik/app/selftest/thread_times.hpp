#pragma once
// The time each of the program's threads has spent on a core, read by the
// self-test around a question it times: a thread that worked throughout
// says how much the machine's other work stretched the question's wait.
#include <cstdint>
#include <map>

#include "tarvik/core/error.hpp"

namespace tarvik::app::selftest {

struct ThreadTimes {
  double clock_ms = 0;                     // the monotonic clock when read (ms)
  std::map<std::uint64_t, double> cpu_ms;  // thread id → time on a core so far (ms)
};

// Every thread's time on a core and the clock, read together. Fails with
// "only the self-test reads its threads' times" outside the self-test.
core::Result<ThreadTimes> autotest_thread_times();

}  // namespace tarvik::app::selftest
