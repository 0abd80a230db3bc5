#include "tarvik/app/engine/meter.hpp"

#include <cmath>
#include <functional>
#include <future>
#include <system_error>
#include <vector>

#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/truepeak.hpp"

namespace tarvik::app::engine {

MeterGeometry meter_geometry(double sample_rate) {
  // The momentary loudness's own blocks, so the two traces keep in step.
  const auto [block, hop] = core::analysis::block_geometry(sample_rate);
  return {block, hop};
}

namespace {

// The trace from `loudness()` (the momentary loudness) and `peaks_of(c, hop)`
// (channel c's linear true peak per hop) of a signal of `channels` channels.
// Each channel's true peak (the longer part of the work) runs on a thread of
// its own beside the loudness; merged in channel order, the same bits as one
// after the other. A thread that cannot be started is measured here.
template <class PeaksOf, class Loudness>
Meter traced(double rate, std::size_t channels, PeaksOf&& peaks_of, Loudness&& loudness) {
  const MeterGeometry geometry = meter_geometry(rate);
  Meter out;
  out.hop_s = static_cast<double>(geometry.hop) / rate;
  out.window_s = static_cast<double>(geometry.window) / rate;

  std::vector<std::future<std::vector<double>>> channel_peaks;
  for (std::size_t c = 0; c < channels; ++c) {
    const auto of_channel = [&peaks_of, c, hop = geometry.hop] { return peaks_of(c, hop); };
    try {
      channel_peaks.push_back(std::async(std::launch::async, of_channel));
    } catch (const std::system_error&) {
      channel_peaks.push_back(std::async(std::launch::deferred, of_channel));
    }
  }

  for (const auto& value : loudness()) {
    out.momentary_lufs.push_back(value ? std::optional<float>(static_cast<float>(*value)) : std::nullopt);
  }
  const std::size_t n = out.momentary_lufs.size();

  std::vector<double> peaks(n, 0.0);
  for (auto& channel : channel_peaks) {
    const std::vector<double> per_hop = channel.get();
    for (std::size_t i = 0; i < n && i < per_hop.size(); ++i) peaks[i] = std::fmax(peaks[i], per_hop[i]);
  }
  out.true_peak_dbtp.reserve(n);
  for (double peak : peaks) {
    out.true_peak_dbtp.push_back(peak > 0.0 ? std::optional<float>(static_cast<float>(20.0 * std::log10(peak)))
                                            : std::nullopt);
  }
  out.frames = n;
  return out;
}

}  // namespace

Meter meter(const core::AudioBuffer& buffer) {
  const double rate = buffer.sample_rate;
  return traced(
      rate, buffer.channels.size(),
      [&](std::size_t c, std::uint64_t hop) { return core::analysis::true_peak_per_hop(buffer.channels[c], hop, rate); },
      [&] { return core::analysis::momentary_loudness(buffer.channels, rate); });
}

Meter meter(const core::analysis::SignalPieces& signal) {
  return traced(
      signal.sample_rate, signal.channels(),
      [&](std::size_t c, std::uint64_t hop) { return core::analysis::true_peak_per_hop_of_pieces(signal, c, hop); },
      [&] { return core::analysis::momentary_loudness(signal); });
}

}  // namespace tarvik::app::engine
