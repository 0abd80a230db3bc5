#pragma once
// Independent pieces of work on several threads: each piece writes only its
// own result, and the caller combines the results in their fixed order
// afterwards, so that every sum keeps the order of the one-thread code.
#include <cstddef>
#include <functional>

namespace tarvik::core {

// Calls `each(i)` for every i in [0, count) on up to `threads` threads, the
// calling thread one of them. Returns once every call has returned; a call
// that throws is thrown again here (the lowest index's exception when several
// do). With 1 or 0 threads the calls run on the caller in order, as a loop,
// ending at the first that throws. A thread that cannot be started leaves
// its pieces to the others.
void side_by_side(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& each);

// Threads a whole-file pass spreads its work over: the CPUs the calling
// thread may run on (its affinity, which a process pinned to a few cores
// narrows), at least 1 and at most 8.
unsigned pass_threads();

}  // namespace tarvik::core
