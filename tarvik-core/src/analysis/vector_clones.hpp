#pragma once
// The hot loops of the meters are built twice, for AVX2 and for any x86-64,
// and the loader picks one at start-up through a resolver function. Both
// clones do the same operations in the same order, so they give the same
// bits. Under a sanitizer the resolver would itself be instrumented and run
// before the sanitizer's runtime is ready (the program dies while loading),
// so instrumented builds keep the plain version only.
#ifdef TARVIK_NO_VECTOR_CLONES
#define TARVIK_VECTOR_CLONES
#else
#define TARVIK_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace tarvik::core::analysis {

// Four doubles side by side: one AVX2 register, or two SSE2 ones.
typedef double v4 __attribute__((vector_size(32)));

// Four doubles from memory that need no particular alignment.
inline v4 load4(const double* p) {
  v4 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace tarvik::core::analysis
