#include "tarvik/core/analysis/fft.hpp"

#include <cmath>
#include <stdexcept>

#include "vector_clones.hpp"

namespace tarvik::core::analysis {

namespace {

constexpr double minus_two_pi = -6.283185307179586;
constexpr double hann_period_radians = 6.283185307179586;


inline void store4(double* p, v4 v) { __builtin_memcpy(p, &v, sizeof v); }

// One stage of blocks of 2·half ≥ 8 points, four butterflies at a time in
// vector lanes. Each lane does exactly the scalar butterfly's operations in
// the same order, so the result has the same bits.
TARVIK_VECTOR_CLONES void stage_butterflies(double* xr, double* xi, std::size_t n,
                                                                       std::size_t half, const double* wr,
                                                                       const double* wi) {
  for (std::size_t s = 0; s < n; s += 2 * half) {
    for (std::size_t k = 0; k < half; k += 4) {
      const std::size_t a = s + k, b = s + k + half;
      const v4 cr = load4(wr + k), ci = load4(wi + k);
      const v4 br = load4(xr + b), bi = load4(xi + b);
      const v4 tr = cr * br - ci * bi;
      const v4 ti = ci * br + cr * bi;
      const v4 ar = load4(xr + a), ai = load4(xi + a);
      store4(xr + b, ar - tr);
      store4(xi + b, ai - ti);
      store4(xr + a, tr + ar);
      store4(xi + a, ti + ai);
    }
  }
}

}  // namespace

Twiddles::Twiddles(std::size_t size) : cos(size / 2), sin(size / 2), n(size) {
  for (std::size_t k = 0; k < size / 2; ++k) {
    const double angle = static_cast<double>(k) * minus_two_pi / static_cast<double>(size);
    cos[k] = std::cos(angle);
    sin[k] = std::sin(angle);
  }
  for (std::size_t block = 8; block <= size; block <<= 1) {
    for (std::size_t k = 0; k < block / 2; ++k) {
      stage_cos.push_back(cos[k * (size / block)]);
      stage_sin.push_back(sin[k * (size / block)]);
    }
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
  std::size_t stage_offset = 0;  // where the current stage's run starts in stage_cos / stage_sin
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
      stage_butterflies(xr, xi, n, half, tw.stage_cos.data() + stage_offset, tw.stage_sin.data() + stage_offset);
      stage_offset += half;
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

std::vector<double> periodic_hann(std::size_t n) {
  std::vector<double> window(n);
  for (std::size_t i = 0; i < n; ++i)
    window[i] = 0.5 - 0.5 * std::cos(static_cast<double>(i) * hann_period_radians / static_cast<double>(n));
  return window;
}

}  // namespace tarvik::core::analysis
