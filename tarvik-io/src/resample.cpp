#include "tarvik/io/resample.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "tarvik/core/numeric.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::io::resample {

using core::text::format;

// Outside the unnamed namespace: the conversions' state, which the header
// names, holds a converter through it.
struct SoxrDeleter {
  void operator()(soxr_t s) const { soxr_delete(s); }
};

namespace {

// A rate as the whole number of Hz the converter works with; never converts
// NaN or infinities.
std::uint64_t whole_hz(double rate) { return core::trunc_frames(rate); }

}  // namespace

namespace {

// The refusals of a conversion before any is made; none for a downward
// conversion of a non-empty buffer at rates the converter takes.
std::optional<std::string> refusal(double source, double rate) {
  if (rate > source) {
    return format(
        "cannot convert {} Hz up to {} Hz: an upward conversion carries no information the input did not have, only a "
        "larger file. tarvik converts downward only (docs/01-product-spec.md, \"Доставка\")",
        whole_hz(source), whole_hz(rate));
  }
  return std::nullopt;
}

}  // namespace

// Fed in chunks that stay in cache: one call over the whole buffer is
// several times slower.
struct ConversionState {
  static constexpr std::size_t chunk = 4096;
  const core::AudioBuffer* buffer = nullptr;  // the input, when it is read rather than fed
  double source_rate = 0.0;
  double rate = 0.0;
  std::unique_ptr<soxr, SoxrDeleter> converter;
  std::size_t frames = 0;   // input frames
  std::size_t wanted = 0;   // output frames
  std::size_t pad = 0;      // frames of silence after the input
  std::size_t at = 0;       // input frames fed
  std::size_t produced = 0;  // output frames the converter gave
  enum class Stage { input, silence, drain, done } stage = Stage::input;
  std::vector<std::vector<double>> given;  // per channel: output not yet taken (at most `wanted` in all)
  std::size_t given_from = 0;              // first frame of `given` not yet taken
  std::vector<double> silence;
  std::vector<std::vector<double>> room;  // what one call of the converter may give
  std::vector<const double*> in_ptrs;
  std::vector<double*> out_ptrs;
  // A fed conversion hands its output on as it comes instead of keeping it,
  // and gathers its input into chunks here.
  std::function<void(const std::vector<std::vector<double>>&, std::size_t)> take;
  std::vector<std::vector<double>> staged;
  std::size_t staged_frames = 0;

  // Frames taken out of one call: those up to `wanted` are kept.
  void keep(std::size_t done) {
    const std::size_t kept = std::min(done, wanted - std::min(wanted, produced));
    if (take) {
      if (kept != 0) take(room, kept);
    } else {
      for (std::size_t c = 0; c < given.size(); ++c) {
        given[c].insert(given[c].end(), room[c].begin(), room[c].begin() + static_cast<std::ptrdiff_t>(kept));
      }
    }
    produced += done;
  }

  // Hands `length` frames to the converter, taking its output as it comes;
  // the converter may take less input than offered while its output is full.
  template <class PointerOf>
  soxr_error_t feed(PointerOf pointer_of, std::size_t length) {
    const std::size_t channels = given.size();
    std::size_t taken = 0;
    while (taken < length) {
      for (std::size_t c = 0; c < channels; ++c) in_ptrs[c] = pointer_of(c) + taken;
      for (std::size_t c = 0; c < channels; ++c) out_ptrs[c] = room[c].data();
      std::size_t used = 0;
      std::size_t done = 0;
      const std::size_t space = std::min<std::size_t>(wanted + 1 - produced, 2 * chunk);
      soxr_error_t e = soxr_process(converter.get(), in_ptrs.data(), length - taken, &used, out_ptrs.data(), space,
                                    &done);
      if (e != nullptr) return e;
      taken += used;
      keep(done);
      // Output full and nothing more taken: the wanted frames are all there.
      if (used == 0 && (done == 0 || produced > wanted)) break;
    }
    return nullptr;
  }

  // One more chunk's conversion into `given`: the input's next chunk, then
  // the silence that pushes the wanted frames out, then what the converter
  // still holds.
  soxr_error_t step() {
    switch (stage) {
      case Stage::input: {
        const std::size_t from = at;
        at += chunk;
        if (at >= frames) stage = Stage::silence;
        return feed([&](std::size_t c) { return buffer->channels[c].data() + from; }, std::min(chunk, frames - from));
      }
      case Stage::silence:
        stage = Stage::drain;
        if (produced < wanted) return feed([&](std::size_t) { return silence.data(); }, pad);
        return nullptr;
      case Stage::drain: {
        if (produced >= wanted) {
          stage = Stage::done;
          return nullptr;
        }
        std::size_t done = 0;
        for (std::size_t c = 0; c < given.size(); ++c) out_ptrs[c] = room[c].data();
        const std::size_t space = std::min<std::size_t>(wanted + 1 - produced, 2 * chunk);
        const soxr_error_t e = soxr_process(converter.get(), nullptr, 0, nullptr, out_ptrs.data(), space, &done);
        if (done == 0) stage = Stage::done;
        keep(done);
        return e;
      }
      case Stage::done: return nullptr;
    }
    return nullptr;
  }
};

namespace {

// The converter for `channels` channels of `frames` frames (> 0) at `source`
// Hz to `rate` Hz, its refusals checked by the caller.
core::Result<std::unique_ptr<ConversionState>> converter_for(std::size_t channels, std::size_t frames, double source,
                                                               double rate) {
  const std::uint64_t in_hz = whole_hz(source);
  const std::uint64_t out_hz = whole_hz(rate);
  if (in_hz == 0 || out_hz == 0) {
    return core::fail(
        format("cannot build the resampler: {} Hz to {} Hz is not a conversion between rates", source, rate));
  }
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_S, SOXR_FLOAT64_S);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  // One thread: the track pool already runs one export per core.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  auto state = std::make_unique<ConversionState>();
  state->converter.reset(soxr_create(static_cast<double>(in_hz), static_cast<double>(out_hz),
                                     static_cast<unsigned>(channels), &error, &io, &quality, &runtime));
  if (error != nullptr || !state->converter) {
    return core::fail(format("cannot build the resampler: {}", error != nullptr ? error : "no converter"));
  }
  state->source_rate = source;
  state->rate = rate;
  state->frames = frames;
  // ceil(n·t/s) output frames. The converter itself gives about round(n·t/s)
  // and holds back its filter tail until flushed, so the input is followed by
  // silence long enough to push every wanted frame out.
  state->wanted = static_cast<std::size_t>((static_cast<unsigned __int128>(frames) * out_hz + in_hz - 1) / in_hz);
  state->pad = static_cast<std::size_t>(in_hz / out_hz) + 2;
  state->silence.assign(state->pad, 0.0);
  state->given.resize(channels);
  state->room.assign(channels, std::vector<double>(2 * ConversionState::chunk));
  state->in_ptrs.resize(channels);
  state->out_ptrs.resize(channels);
  return state;
}

}  // namespace

core::Result<Conversion> Conversion::open(const core::AudioBuffer& buffer, double rate) {
  if (auto refused = refusal(buffer.sample_rate, rate)) return core::fail(std::move(*refused));
  const double source = buffer.sample_rate;
  const std::size_t frames = buffer.len();
  if (rate == source || frames == 0) throw std::logic_error("a piecewise conversion of a copy or of nothing");
  auto state = converter_for(buffer.channels.size(), frames, source, rate);
  if (!state) return core::fail(std::move(state.error()));
  for (std::size_t c = 0; c < buffer.channels.size(); ++c) {
    if (buffer.channels[c].size() < frames) {
      return core::fail(format("cannot adapt the input buffer: channel {} holds {} frames, the buffer {}", c,
                               buffer.channels[c].size(), frames));
    }
  }
  (*state)->buffer = &buffer;
  return Conversion(std::move(*state));
}

Conversion::Conversion(std::unique_ptr<ConversionState> state) : state_(std::move(state)) {}
Conversion::~Conversion() = default;
Conversion::Conversion(Conversion&&) noexcept = default;
Conversion& Conversion::operator=(Conversion&&) noexcept = default;

std::size_t Conversion::frames() const { return state_->wanted; }

core::Result<void> Conversion::next(std::size_t n, std::vector<std::vector<double>>& out) {
  ConversionState& s = *state_;
  const std::size_t channels = s.given.size();
  const auto held = [&] { return channels == 0 ? 0 : s.given[0].size() - s.given_from; };
  // Asked for the whole conversion at once: it is made where it stays.
  const bool whole = s.produced == 0 && n >= s.wanted;
  if (whole) {
    for (auto& g : s.given) g.reserve(s.wanted);
  }
  while (held() < n && s.stage != ConversionState::Stage::done) {
    if (const soxr_error_t e = s.step()) {
      return core::fail(format("cannot convert {} Hz to {} Hz: {}", s.source_rate, s.rate, e));
    }
  }
  if (s.stage == ConversionState::Stage::done && s.produced < s.wanted) {
    return core::fail(format("cannot convert {} Hz to {} Hz: the converter gave {} of {} frames",
                             s.source_rate, s.rate, s.produced, s.wanted));
  }
  const std::size_t count = std::min(n, held());
  out.resize(channels);
  if (whole) {
    for (std::size_t c = 0; c < channels; ++c) out[c] = std::exchange(s.given[c], {});
    return {};
  }
  for (std::size_t c = 0; c < channels; ++c) {
    const auto from = s.given[c].begin() + static_cast<std::ptrdiff_t>(s.given_from);
    out[c].assign(from, from + static_cast<std::ptrdiff_t>(count));
  }
  s.given_from += count;
  // What was taken goes once it is more than what is still held.
  if (channels != 0 && s.given_from > s.given[0].size() - s.given_from) {
    for (auto& g : s.given) g.erase(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(s.given_from));
    s.given_from = 0;
  }
  return {};
}

core::Result<FedConversion> FedConversion::open(std::size_t channels, std::size_t frames, double source, double rate,
                                                Taker take) {
  if (auto refused = refusal(source, rate)) return core::fail(std::move(*refused));
  if (rate == source || frames == 0 || channels == 0 || !take)
    throw std::logic_error("a fed conversion of a copy or of nothing");
  auto state = converter_for(channels, frames, source, rate);
  if (!state) return core::fail(std::move(state.error()));
  ConversionState& s = **state;
  s.take = std::move(take);
  s.staged.assign(channels, std::vector<double>(ConversionState::chunk));
  return FedConversion(std::move(*state));
}

FedConversion::FedConversion(std::unique_ptr<ConversionState> state) : state_(std::move(state)) {}
FedConversion::~FedConversion() = default;
FedConversion::FedConversion(FedConversion&&) noexcept = default;
FedConversion& FedConversion::operator=(FedConversion&&) noexcept = default;

std::size_t FedConversion::frames() const { return state_->wanted; }

core::Result<void> FedConversion::add(std::span<const std::vector<double>> piece, std::size_t skip,
                                      std::size_t count) {
  ConversionState& s = *state_;
  const std::size_t channels = s.staged.size();
  if (count > s.frames - s.at - s.staged_frames || piece.size() < channels)
    throw std::logic_error("a fed conversion given more than its frames");
  const auto failed = [&s](soxr_error_t e) {
    return core::fail(format("cannot convert {} Hz to {} Hz: {}", s.source_rate, s.rate, e));
  };
  std::size_t from = 0;
  while (from < count) {
    // The chunks `Conversion` cuts from a whole buffer: 4096 frames, the
    // last what is left.
    const std::size_t chunk = std::min(ConversionState::chunk, s.frames - s.at);
    const std::size_t n = std::min(chunk - s.staged_frames, count - from);
    for (std::size_t c = 0; c < channels; ++c) {
      const auto first = piece[c].begin() + static_cast<std::ptrdiff_t>(skip + from);
      std::copy(first, first + static_cast<std::ptrdiff_t>(n),
                s.staged[c].begin() + static_cast<std::ptrdiff_t>(s.staged_frames));
    }
    s.staged_frames += n;
    from += n;
    if (s.staged_frames < chunk) break;
    s.at += chunk;
    s.staged_frames = 0;
    if (s.at >= s.frames) s.stage = ConversionState::Stage::silence;
    if (const soxr_error_t e = s.feed([&s](std::size_t c) { return s.staged[c].data(); }, chunk)) return failed(e);
  }
  if (s.at < s.frames) return {};
  // Every frame is in: the silence and the converter's tail bring out the rest.
  while (s.stage != ConversionState::Stage::done) {
    if (const soxr_error_t e = s.step()) return failed(e);
  }
  if (s.produced < s.wanted) {
    return core::fail(format("cannot convert {} Hz to {} Hz: the converter gave {} of {} frames", s.source_rate,
                             s.rate, s.produced, s.wanted));
  }
  return {};
}

core::Result<core::AudioBuffer> resample(const core::AudioBuffer& buffer, double rate) {
  if (auto refused = refusal(buffer.sample_rate, rate)) return core::fail(std::move(*refused));
  const double source = buffer.sample_rate;
  if (rate == source) return core::AudioBuffer{buffer.channels, source};
  const std::size_t frames = buffer.len();
  if (frames == 0) return core::AudioBuffer{std::vector<std::vector<double>>(buffer.channels.size()), rate};
  auto conversion = Conversion::open(buffer, rate);
  if (!conversion) return core::fail(std::move(conversion.error()));
  const std::size_t wanted = conversion->frames();
  std::vector<std::vector<double>> out;
  if (auto made = conversion->next(wanted, out); !made) return core::fail(std::move(made.error()));
  return core::AudioBuffer{std::move(out), rate};
}

core::Result<core::AudioBuffer> FftResampler::resample(const core::AudioBuffer& audio, double rate) const {
  return resample::resample(audio, rate);
}

}  // namespace tarvik::io::resample
