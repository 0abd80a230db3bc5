#pragma once
// Counts heap allocations, so tests can show that a processor's block loop
// touches no heap. Linking any use of `allocations` replaces the global
// operator new of the test program with a counting one.
#include <cstdint>

namespace tarvik::test {

// operator new calls made by the calling thread since it started; compare
// two readings around the code under test.
std::uint64_t allocations();

// The largest operator new call of any thread since the last reset, bytes.
std::uint64_t largest_allocation();
void reset_largest_allocation();

}  // namespace tarvik::test
