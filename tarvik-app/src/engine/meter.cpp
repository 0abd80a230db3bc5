#include "tarvik/app/engine/meter.hpp"

#include <cmath>
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>
#include <future>
#include <system_error>
#include <vector>

#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/momentary.hpp"
#include "tarvik/core/analysis/truepeak.hpp"

namespace tarvik::app::engine {

MeterGeometry meter_geometry(double sample_rate) {
  // The momentary loudness's own blocks, so the two traces keep in step.
  const auto [block, hop] = core::analysis::block_geometry(sample_rate);
  return {block, hop};
}

namespace {

// The trace of a signal at `rate` Hz from its momentary loudness and each
// channel's linear true peak per hop: the loudest channel's peak of each
// hop, merged in channel order.
Meter assembled(double rate, const std::vector<std::optional<double>>& lufs,
                const std::vector<std::vector<double>>& channel_peaks) {
  const MeterGeometry geometry = meter_geometry(rate);
  Meter out;
  out.hop_s = static_cast<double>(geometry.hop) / rate;
  out.window_s = static_cast<double>(geometry.window) / rate;
  for (const auto& value : lufs) {
    out.momentary_lufs.push_back(value ? std::optional<float>(static_cast<float>(*value)) : std::nullopt);
  }
  const std::size_t n = out.momentary_lufs.size();
  std::vector<double> peaks(n, 0.0);
  for (const std::vector<double>& per_hop : channel_peaks) {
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

// `work(c)` for every channel c < `channels`, each on a thread of its own
// while `beside()` runs on this one; a thread that cannot be started runs
// its channel here. Returns once every channel is done (a fault of one is
// thrown here).
template <class Work, class Beside>
auto channels_beside(std::size_t channels, Work&& work, Beside&& beside) {
  using Each = decltype(work(std::size_t{0}));
  std::vector<std::future<Each>> running;
  for (std::size_t c = 0; c < channels; ++c) {
    const auto of_channel = [&work, c] { return work(c); };
    try {
      running.push_back(std::async(std::launch::async, of_channel));
    } catch (const std::system_error&) {
      running.push_back(std::async(std::launch::deferred, of_channel));
    }
  }
  auto result = beside();
  std::vector<Each> each;
  for (auto& channel : running) each.push_back(channel.get());
  return std::pair{std::move(result), std::move(each)};
}

// The trace from `loudness()` (the momentary loudness) and `peaks_of(c, hop)`
// (channel c's linear true peak per hop): each channel's true peak (the
// longer part of the work) beside the loudness, the same bits as one after
// the other.
template <class PeaksOf, class Loudness>
Meter traced(double rate, std::size_t channels, PeaksOf&& peaks_of, Loudness&& loudness) {
  const std::uint64_t hop = meter_geometry(rate).hop;
  auto [lufs, peaks] = channels_beside(channels, [&](std::size_t c) { return peaks_of(c, hop); }, loudness);
  return assembled(rate, lufs, peaks);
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

MeterBuilder::MeterBuilder(std::size_t channels, std::size_t frames, double sample_rate)
    : sample_rate_(sample_rate),
      loudness_(channels, sample_rate),
      peaks_(channels, core::analysis::TruePeakPerHop(sample_rate, meter_geometry(sample_rate).hop, frames)) {}

void MeterBuilder::add(std::span<const std::vector<double>> stretch, std::size_t skip, std::size_t count) {
  if (stretch.size() != peaks_.size()) throw std::logic_error("MeterBuilder: a stretch of another channel count");
  // Each channel's true peak (the longer part of the work) beside the
  // loudness.
  channels_beside(
      peaks_.size(),
      [&](std::size_t c) {
        peaks_[c].add(std::span<const double>(stretch[c]).subspan(skip, count));
        return 0;
      },
      [&] {
        loudness_.add(stretch, skip, count);
        return 0;
      });
}

Meter MeterBuilder::finish() && {
  std::vector<std::vector<double>> per_hop;
  per_hop.reserve(peaks_.size());
  for (auto& meter : peaks_) per_hop.push_back(std::move(meter).per_hop());
  return assembled(sample_rate_, loudness_.lufs(), per_hop);
}

core::Result<Meter> meter_of_stretches(std::size_t channels, std::size_t frames, double sample_rate,
                                       std::size_t stretch, const StretchReader& read) {
  if (stretch == 0) throw std::invalid_argument("meter_of_stretches: stretches of no frames");
  MeterBuilder builder(channels, frames, sample_rate);
  for (std::size_t first = 0; first < frames; first += stretch) {
    const std::size_t count = std::min(stretch, frames - first);
    auto audio = read(first, count);
    if (!audio) return core::fail(std::move(audio.error()));
    const bool shaped = audio->channels.size() == channels &&
                        std::all_of(audio->channels.begin(), audio->channels.end(),
                                    [count](const std::vector<double>& channel) { return channel.size() == count; });
    if (!shaped)
      throw std::logic_error("meter_of_stretches: a stretch of another shape than asked for");
    builder.add(audio->channels, 0, count);
  }
  return std::move(builder).finish();
}

}  // namespace tarvik::app::engine
