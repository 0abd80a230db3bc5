/*
 * Decides whether a master can be written, and hands its codes to the writers a piece at a time.
 * Codes held whole are range-checked up front, while a stream's codes exist only once a piece is
 * filled, so a bad one there ends in an exception instead of a failed result. Both kinds of check
 * give an Opened with the frame count and a whole rate. The size functions work from the
 * dimensions alone, so they need no samples to refuse a file too long for 32-bit sizes.
 */
#include "checks.hpp"

#include <cmath>
#include <memory>
#include <stdexcept>

#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::io::write {

using core::display_path;
using core::text::format;

core::Result<std::size_t> check_codes(const std::filesystem::path& path, Codes codes, bool hi, double rate) {
  const std::string shown = display_path(path);
  if (!std::isfinite(rate) || !(rate > 0.0))
    return core::fail(format("cannot write {}: sample rate {} Hz", shown, rate));
  if (codes.empty()) return core::fail(format("cannot write {}: no channels, nothing to write", shown));
  // Channel 0 sets the length the others must match; reading it relies on the empty check above.
  const std::size_t frames = codes[0].size();
  if (frames == 0) return core::fail(format("cannot write {}: no frames, nothing to write", shown));
  for (std::size_t c = 1; c < codes.size(); ++c) {
    if (codes[c].size() != frames) {
      return core::fail(
          format("cannot write {}: channel {} has {} frames, channel 0 has {}", shown, c, codes[c].size(), frames));
    }
  }
  const std::int32_t low = hi ? -8388608 : -32768;
  const std::int32_t high = hi ? 8388607 : 32767;
  for (std::size_t c = 0; c < codes.size(); ++c) {
    const std::int32_t* data = codes[c].data();
    // A branch-free pass finds whether any code is out of range; only then
    // is the first one looked for.
    bool outside = false;
    // The single | evaluates both comparisons each time, which is what keeps this loop free of
    // branches.
    for (std::size_t i = 0; i < frames; ++i) outside |= (data[i] < low) | (data[i] > high);
    if (!outside) continue;
    for (std::size_t i = 0; i < frames; ++i) {
      if (data[i] < low || data[i] > high) {
        return core::fail(
            format("cannot write {}: code {} at frame {} of channel {} is outside the {}-bit range [{}, {}]", shown,
                   data[i], i, c, hi ? 24 : 16, low, high));
      }
    }
  }
  return frames;
}

namespace detail {

core::Result<std::uint32_t> whole_rate(const std::filesystem::path& path, double rate) {
  // The comparisons are negated so that NaN fails them too. 44100.5 is refused and 4294967295 is
  // the last rate accepted, which keeps the cast below in range; zero and negative rates must be
  // ruled out by the caller, as neither test catches them.
  if (!(rate == std::floor(rate)) || !(rate <= 4294967295.0)) {
    return core::fail(format("cannot write {}: {} Hz is not a rate this container can name", display_path(path), rate));
  }
  return static_cast<std::uint32_t>(rate);
}

core::Result<Opened> open_checks(const std::filesystem::path& path, Codes codes, bool hi, double rate) {
  // Runs first because whole_rate relies on a rate already known to be positive.
  auto frames = check_codes(path, codes, hi, rate);
  if (!frames) return core::fail(frames.error());
  auto whole = whole_rate(path, rate);
  if (!whole) return core::fail(whole.error());
  return Opened{*frames, *whole};
}

core::Result<Opened> open_stream_checks(const std::filesystem::path& path, const CodeStream& codes, double rate) {
  const std::string shown = display_path(path);
  if (!std::isfinite(rate) || !(rate > 0.0))
    return core::fail(format("cannot write {}: sample rate {} Hz", shown, rate));
  if (codes.channels == 0) return core::fail(format("cannot write {}: no channels, nothing to write", shown));
  if (codes.frames == 0) return core::fail(format("cannot write {}: no frames, nothing to write", shown));
  auto whole = whole_rate(path, rate);
  if (!whole) return core::fail(whole.error());
  return Opened{codes.frames, *whole};
}

NextPiece whole_pieces(Codes codes) {
  // The position lives in the closure and moves on with each call: asking for 4096 frames twice
  // gives first = 0, then 4096. Nothing here stops at the end, so the caller must not ask for more
  // frames than there are.
  return [codes, at = std::size_t{0}](std::size_t n) mutable {
    const Piece piece{codes, at};
    at += n;
    return piece;
  };
}

NextPiece stream_pieces(const CodeStream& codes, bool hi) {
  // Shared because std::function needs a copyable closure; copies then use the same buffer. Each
  // call refills it, so a piece must be used up before the next is asked for.
  auto buffer = std::make_shared<std::vector<std::vector<std::int32_t>>>(codes.channels);
  return [&codes, hi, buffer](std::size_t n) {
    codes.fill(n, *buffer);
    const std::int32_t low = hi ? -8388608 : -32768;
    const std::int32_t high = hi ? 8388607 : 32767;
    bool outside = false;
    for (const auto& channel : *buffer) {
      // A channel of the wrong length would make the writer read past its end or drop frames, so
      // it counts as a fault like a code out of range.
      outside |= channel.size() != n;
      for (const std::int32_t code : channel) outside |= (code < low) | (code > high);
    }
    // The stream's maker quantises within the word: anything else is a
    // fault, never a file.
    if (outside) throw std::logic_error("a code stream gave codes outside its word or of another length");
    return Piece{*buffer, 0};
  };
}

core::Result<std::uint64_t> wav_riff_size(const std::filesystem::path& path, std::uint64_t frames,
                                          std::uint64_t channels, bool hi) {
  // The condition groups as (hi || channels > 2): 24-bit or multichannel files take the longer
  // header. 1000 frames of 16-bit stereo give 4000 + 44 - 8 = 4036.
  const std::uint64_t header = hi || channels > 2 ? 68 : 44;
  const std::uint64_t data_bytes = frames * channels * (hi ? 3 : 2);
  const std::uint64_t riff_size = data_bytes + header - 8;
  if (riff_size > 0xFFFFFFFFull) {
    return core::fail(format("cannot write {}: {} bytes is more than a WAV's 32-bit chunk sizes can name",
                             display_path(path), riff_size));
  }
  return riff_size;
}

core::Result<std::uint64_t> aiff_form_size(const std::filesystem::path& path, std::uint64_t frames,
                                           std::uint64_t channels, bool hi) {
  const std::uint64_t ssnd_body = 8 + frames * channels * (hi ? 3 : 2);
  // The 38 bytes are the form type (4), the COMM chunk (26) and the SSND chunk's header (8). One
  // 24-bit mono frame has an SSND body of 8 + 3 = 11, so one pad byte is counted and the result is
  // 50. Since the pad is already in, aiff_head must not add it again for the tags.
  const std::uint64_t form_size = 38 + ssnd_body + ssnd_body % 2;
  if (form_size > 0xFFFFFFFFull) {
    return core::fail(format("cannot write {}: {} bytes is more than an AIFF's 32-bit chunk sizes can name",
                             display_path(path), form_size));
  }
  return form_size;
}

std::string cannot_write(const std::filesystem::path& path, const std::string& reason) {
  return format("cannot write {}: {}", display_path(path), reason);
}

}  // namespace detail
}  // namespace tarvik::io::write
