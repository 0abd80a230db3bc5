#include "tarvik/core/analysis/fft.hpp"

#include <cmath>
#include <stdexcept>

namespace tarvik::core::analysis {

namespace {
constexpr double minus_two_pi = -6.283185307179586;
}

Twiddles::Twiddles(std::size_t size) : cos(size / 2), sin(size / 2), n(size) {
  for (std::size_t k = 0; k < size / 2; ++k) {
    const double angle = static_cast<double>(k) * minus_two_pi / static_cast<double>(size);
    cos[k] = std::cos(angle);
    sin[k] = std::sin(angle);
  }
}

bool is_power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

void fft_radix2(std::span<double> re, std::span<double> im, const Twiddles& tw) {
  const std::size_t n = re.size();
  if (n <= 1) return;
  if (!is_power_of_two(n) || im.size() < n || tw.n != n)
    throw std::invalid_argument("fft_radix2: the length must be a power of two matching the twiddles");

  // Bit-reversal permutation; j steps as i with its bits reversed.
  for (std::size_t i = 0, j = 0; i < n; ++i) {
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
    std::size_t bit = n >> 1;
    while (j & bit) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }

  // The butterflies of one stage are independent of each other, so the
  // order they run in does not change a bit of the result: small blocks run
  // twiddle by twiddle across all blocks (long inner loops with one twiddle),
  // large blocks block by block.
  double* const xr = re.data();
  double* const xi = im.data();
  const auto butterfly = [xr, xi](std::size_t a, std::size_t b, double wr, double wi) {
    const double br = xr[b], bi = xi[b];
    const double tr = wr * br - wi * bi;
    const double ti = wi * br + wr * bi;
    const double ar = xr[a], ai = xi[a];
    xr[b] = ar - tr;
    xi[b] = ai - ti;
    xr[a] = tr + ar;
    xi[a] = ti + ai;
  };
  for (std::size_t size = 2; size <= n; size <<= 1) {
    const std::size_t half = size / 2;
    const std::size_t stride = n / size;
    if (half < 4) {
      for (std::size_t k = 0; k < half; ++k) {
        const double wr = tw.cos[k * stride];
        const double wi = tw.sin[k * stride];
        for (std::size_t s = k; s < n; s += size) butterfly(s, s + half, wr, wi);
      }
    } else {
      for (std::size_t s = 0; s < n; s += size)
        for (std::size_t k = 0; k < half; ++k) butterfly(s + k, s + k + half, tw.cos[k * stride], tw.sin[k * stride]);
    }
  }
}

std::pair<std::vector<double>, std::vector<double>> dft_direct(std::span<const double> re,
                                                               std::span<const double> im) {
  const std::size_t m = re.size();
  std::pair<std::vector<double>, std::vector<double>> out{std::vector<double>(m, 0.0),
                                                          std::vector<double>(m, 0.0)};
  const std::size_t inputs = std::min(re.size(), im.size());
  if (m == 0 || inputs == 0) return out;
  // e^(−2πi·r/m) for r < m: the angle of j·k is the angle of (j·k) mod m, so
  // m sines and cosines serve all m² terms. The angle formula applied to the
  // unreduced product j·k would round differently in the last bits (its
  // argument is up to m times larger); the reduced angle is the more exact.
  std::vector<double> c(m), s(m);
  for (std::size_t r = 0; r < m; ++r) {
    const double angle = static_cast<double>(r) * minus_two_pi / static_cast<double>(m);
    c[r] = std::cos(angle);
    s[r] = std::sin(angle);
  }
  for (std::size_t k = 0; k < m; ++k) {
    double sr = 0.0, si = 0.0;
    std::size_t r = 0;  // (j·k) mod m
    for (std::size_t j = 0; j < inputs; ++j) {
      sr += re[j] * c[r] - im[j] * s[r];
      si += re[j] * s[r] + im[j] * c[r];
      r += k;
      if (r >= m) r -= m;
    }
    out.first[k] = sr;
    out.second[k] = si;
  }
  return out;
}

}  // namespace tarvik::core::analysis
