#include "tarvik/io/resample.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "tarvik/core/numeric.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::io::resample {

using core::text::format;

namespace {

struct SoxrDeleter {
  void operator()(soxr_t s) const { soxr_delete(s); }
};

// A rate as the whole number of Hz the converter works with; never converts
// NaN or infinities.
std::uint64_t whole_hz(double rate) { return core::trunc_frames(rate); }

}  // namespace

core::Result<core::AudioBuffer> resample(const core::AudioBuffer& buffer, double rate) {
  const double source = buffer.sample_rate;
  if (rate > source) {
    return core::fail(format(
        "cannot convert {} Hz up to {} Hz: an upward conversion carries no information the input did not have, only a "
        "larger file. tarvik converts downward only (docs/01-product-spec.md, \"Доставка\")",
        whole_hz(source), whole_hz(rate)));
  }
  if (rate == source) return core::AudioBuffer{buffer.channels, source};
  const std::size_t frames = buffer.len();
  if (frames == 0) return core::AudioBuffer{std::vector<std::vector<double>>(buffer.channels.size()), rate};

  const std::uint64_t in_hz = whole_hz(source);
  const std::uint64_t out_hz = whole_hz(rate);
  const std::size_t channels = buffer.channels.size();
  if (in_hz == 0 || out_hz == 0) {
    return core::fail(
        format("cannot build the resampler: {} Hz to {} Hz is not a conversion between rates", source, rate));
  }
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_S, SOXR_FLOAT64_S);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  // One thread: the track pool already runs one export per core.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  std::unique_ptr<soxr, SoxrDeleter> converter(soxr_create(static_cast<double>(in_hz), static_cast<double>(out_hz),
                                                           static_cast<unsigned>(channels), &error, &io, &quality,
                                                           &runtime));
  if (error != nullptr || !converter) {
    return core::fail(format("cannot build the resampler: {}", error != nullptr ? error : "no converter"));
  }
  for (std::size_t c = 0; c < channels; ++c) {
    if (buffer.channels[c].size() < frames) {
      return core::fail(format("cannot adapt the input buffer: channel {} holds {} frames, the buffer {}", c,
                               buffer.channels[c].size(), frames));
    }
  }

  // ceil(n·t/s) output frames. The converter itself gives about round(n·t/s)
  // and holds back its filter tail until flushed, so the input is followed by
  // silence long enough to push every wanted frame out.
  const auto wanted = static_cast<std::size_t>((static_cast<unsigned __int128>(frames) * out_hz + in_hz - 1) / in_hz);
  const std::size_t pad = static_cast<std::size_t>(in_hz / out_hz) + 2;
  std::vector<std::vector<double>> out(channels);
  for (auto& ch : out) ch.resize(wanted + 1);
  std::vector<double> silence(pad, 0.0);
  std::vector<const double*> in_ptrs(channels);
  std::vector<double*> out_ptrs(channels);

  std::size_t produced = 0;
  // Fed in chunks that stay in cache: one call over the whole buffer is
  // several times slower.
  constexpr std::size_t chunk = 4096;
  // Hands `length` frames to the converter, taking its output as it comes;
  // the converter may take less input than offered while its output is full.
  auto feed = [&](auto pointer_of, std::size_t length) -> soxr_error_t {
    std::size_t taken = 0;
    while (taken < length) {
      for (std::size_t c = 0; c < channels; ++c) in_ptrs[c] = pointer_of(c) + taken;
      for (std::size_t c = 0; c < channels; ++c) out_ptrs[c] = out[c].data() + produced;
      std::size_t used = 0;
      std::size_t done = 0;
      const std::size_t room = std::min<std::size_t>(wanted + 1 - produced, 2 * chunk);
      soxr_error_t e =
          soxr_process(converter.get(), in_ptrs.data(), length - taken, &used, out_ptrs.data(), room, &done);
      if (e != nullptr) return e;
      taken += used;
      produced += done;
      // Output full and nothing more taken: the wanted frames are all there.
      if (used == 0 && (done == 0 || produced > wanted)) break;
    }
    return nullptr;
  };
  for (std::size_t at = 0; error == nullptr && at < frames; at += chunk) {
    error = feed([&](std::size_t c) { return buffer.channels[c].data() + at; }, std::min(chunk, frames - at));
  }
  if (error == nullptr && produced < wanted) error = feed([&](std::size_t) { return silence.data(); }, pad);
  // Drain what the converter still holds.
  while (error == nullptr && produced < wanted) {
    std::size_t done = 0;
    for (std::size_t c = 0; c < channels; ++c) out_ptrs[c] = out[c].data() + produced;
    error = soxr_process(converter.get(), nullptr, 0, nullptr, out_ptrs.data(), wanted + 1 - produced, &done);
    if (done == 0) break;
    produced += done;
  }
  if (error != nullptr) return core::fail(format("cannot convert {} Hz to {} Hz: {}", source, rate, error));
  if (produced < wanted) {
    return core::fail(
        format("cannot convert {} Hz to {} Hz: the converter gave {} of {} frames", source, rate, produced, wanted));
  }
  for (auto& ch : out) ch.resize(wanted);
  return core::AudioBuffer{std::move(out), rate};
}

core::Result<core::AudioBuffer> FftResampler::resample(const core::AudioBuffer& audio, double rate) const {
  return resample::resample(audio, rate);
}

}  // namespace tarvik::io::resample
