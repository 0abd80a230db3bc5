#pragma once
// TARVIK_AVX2_CLONES before a function builds it twice, for AVX2 and for any
// x86-64, the version picked when the program is loaded. The pick is made by
// a resolver that runs before any other code; ThreadSanitizer instruments it
// and the program crashes at load before its runtime is up. A build under
// that sanitizer keeps the plain version alone (same operations, same bits).
#if defined(__SANITIZE_THREAD__)
#define TARVIK_AVX2_CLONES
#else
#define TARVIK_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
