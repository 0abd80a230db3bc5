#pragma once
// The spectral transforms of the measurements: an in-place iterative radix-2
// FFT over a precomputed twiddle table, and a direct DFT for lengths that are
// not powers of two (short signals only). Forward transforms, no scaling;
// complex sequences are two f64 sequences, real and imaginary.
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace tarvik::core::analysis {

// cos and sin of k·(−2π)/n for k < n/2, the FFT's twiddle factors.
struct Twiddles {
  std::vector<double> cos;
  std::vector<double> sin;
  std::size_t n = 0;
  // The same factors laid out stage by stage (for each block size 8, 16, …,
  // n: its half-size run cos[k·n/size], k < size/2), so that the butterflies
  // of a stage read their factors contiguously. Derived from cos and sin.
  std::vector<double> stage_cos;
  std::vector<double> stage_sin;

  explicit Twiddles(std::size_t n);
};

// The periodic Hann window of n points, 0.5 − 0.5·cos(2π·i/n): the window of
// the spectrum's frames and of the Welch segments.
std::vector<double> periodic_hann(std::size_t n);

// True for 1, 2, 4, 8, …
bool is_power_of_two(std::size_t n);

// Transforms (re, im) in place; n = re.size() must be a power of two equal to
// twiddles.n (lengths 0 and 1 are left unchanged) and im at least as long.
// Throws std::invalid_argument otherwise (a fault of the caller).
void fft_radix2(std::span<double> re, std::span<double> im, const Twiddles& twiddles);

// The forward DFT of length m = re.size(), summing over the first
// min(re.size(), im.size()) inputs (all zeros when im is empty). Returns
// (real, imaginary), m values each. O(m²) multiply-adds but only m sines and
// cosines: the angle of j·k is looked up at (j·k) mod m.
std::pair<std::vector<double>, std::vector<double>> dft_direct(std::span<const double> re,
                                                               std::span<const double> im);

}  // namespace tarvik::core::analysis
