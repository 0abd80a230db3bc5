#include "tarvik/core/chain/trace_cache.hpp"

#include <cmath>

#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/welch.hpp"
#include "tarvik/core/dsp/limiter.hpp"
#include "tarvik/core/dsp/smoothing.hpp"

namespace tarvik::core::chain::preview {

namespace {

constexpr double tiny = 1e-30;

// The limiter's gain computer replayed on a recorded window minimum scaled to
// another input gain, and the loudness of the gained signal under the
// replayed gain. Works on 64- or 32-bit data; every value is widened to f64.
template <class Sample, class Entry>
std::optional<double> replay(std::span<const std::vector<Sample>> x, std::span<const Entry> trace, double trace_gain_db,
                             double ceiling_dbtp, double lookahead_ms, double sample_rate, double gain_db) {
  const std::size_t channels = x.size();
  const std::size_t frames = channels == 0 ? 0 : x[0].size();
  // Built only for its coefficients and latency.
  const dsp::Limiter limiter(channels, sample_rate, ceiling_dbtp, lookahead_ms);
  const std::size_t latency = limiter.latency;
  if (trace.size() != frames + latency) return std::nullopt;
  for (const auto& c : x) {
    if (c.size() < frames) return std::nullopt;
  }

  const double r = std::pow(10.0, (gain_db - trace_gain_db) / 20.0);
  const double a = std::pow(10.0, gain_db / 20.0);
  const double attack = limiter.attack_coef;
  const double fast_release = limiter.fast_release_coef;
  const double act_coef = limiter.activity_coef;
  const double* table = limiter.release_table.data();

  double act = 0.0, env = 1.0, gn = 1.0;
  auto step = [&](double required) {
    const double q = required / r;
    const double k = q < 1.0 ? q : 1.0;  // a NaN entry counts as 1.0, as in the limiter
    act = dsp::flush_below(act + act_coef * ((k < 0.999 ? 1.0 : 0.0) - act), tiny);
    env = dsp::flush_below(env + (k - env) * (k < env ? attack : fast_release), tiny);
    double coef = attack;
    if (!(env < gn)) {
      const double share = act > 0.0 ? (act < 1.0 ? act : 1.0) : 0.0;
      const double s = 256.0 * share;
      const auto whole = static_cast<std::size_t>(s);
      coef = table[whole + (s - static_cast<double>(whole) >= 0.5 ? 1 : 0)];
    }
    gn = dsp::flush_below(gn + (env - gn) * coef, tiny);
  };

  for (std::size_t i = 0; i < latency; ++i) step(static_cast<double>(trace[i]));
  analysis::BlockEnergies energies(channels, sample_rate);
  std::vector<double> frame(channels, 0.0);
  for (std::size_t k = 0; k < frames; ++k) {
    step(static_cast<double>(trace[k + latency]));
    const double scale = gn * a;
    for (std::size_t c = 0; c < channels; ++c) frame[c] = scale * static_cast<double>(x[c][k]);
    energies.push_frame(frame);
  }
  return analysis::integrate_block_energies(energies.energies);
}

}  // namespace

std::optional<double> TraceCache::predict(double ceiling_dbtp, double lookahead_ms, double sample_rate,
                                          double gain) const {
  return replay<float, float>(channels, trace, gain_db, ceiling_dbtp, lookahead_ms, sample_rate, gain);
}

std::size_t TraceCache::bytes() const {
  std::size_t values = trace.size();
  for (const auto& c : channels) values += c.size();
  return 4 * values;
}

std::optional<double> predict_with(Channels shaped, std::span<const double> trace, double trace_gain_db,
                                   double ceiling_dbtp, double lookahead_ms, double sample_rate, double gain_db) {
  return replay<double, double>(shaped, trace, trace_gain_db, ceiling_dbtp, lookahead_ms, sample_rate, gain_db);
}

std::array<double, 3> k_band_energy(Channels channels, double sample_rate, double edge1_hz, double edge2_hz) {
  std::array<double, 3> bands{0.0, 0.0, 0.0};
  std::vector<double> weighted;  // one channel at a time, the room reused
  for (const auto& channel : channels) {
    analysis::KWeighting filter(sample_rate);
    weighted.resize(channel.size());
    for (std::size_t i = 0; i < channel.size(); ++i) weighted[i] = filter.process_sample(channel[i]);
    const analysis::WelchSpectrum spectrum = analysis::welch_psd(weighted, analysis::welch_segment, sample_rate);
    for (std::size_t b = 0; b < spectrum.psd.size(); ++b) {
      const double f = spectrum.freqs[b];
      bands[f < edge1_hz ? 0 : (f < edge2_hz ? 1 : 2)] += spectrum.psd[b];
    }
  }
  return bands;
}

TraceCache make_trace_cache(Channels shaped, double sample_rate, std::span<const double> required,
                            const GainCandidate& measured, const std::array<double, 2>& edges_hz) {
  TraceCache cache;
  cache.channels.reserve(shaped.size());
  for (const auto& c : shaped) cache.channels.emplace_back(c.begin(), c.end());
  cache.trace.assign(required.begin(), required.end());
  cache.gain_db = measured.gain_db;
  cache.measured = measured;
  cache.band_energy = k_band_energy(shaped, sample_rate, edges_hz[0], edges_hz[1]);
  return cache;
}

}  // namespace tarvik::core::chain::preview
