#pragma once
// What the content reader's three stream kinds (FLAC, AIFF/AIFF-C, MPEG
// layer III) share: the facts a stream declares, the kinds of sample buffer
// its decoder produces, and the sink that decoded frames are appended to.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::io::decode {

// The buffer type a decoder delivers. Only s16, s24, s32, f32 and f64 are
// accepted as source samples.
enum class SampleType : std::uint8_t { u8, s8, u16, s16, s24, s32, f32, f64 };

struct StreamInfo {
  std::uint32_t channels = 0;
  std::optional<std::uint32_t> sample_rate;
  // Bits per sample the stream declares, when it declares them.
  std::optional<std::uint32_t> declared_bits;
  // Frames the stream declares, when it declares them.
  std::optional<std::uint64_t> frames;
  SampleType type = SampleType::s16;
  // Frames worth reserving up front: the declared count, capped by what the
  // bytes present could hold.
  std::uint64_t reserve = 0;
};

// A failure on the way through a stream: the verb of the sentence ("read" or
// "decode") and the reason after the colon.
struct Failure {
  const char* verb;
  std::string reason;
  // A failed seek, written "cannot read {} from frame {}: {}".
  bool at_seek = false;
};

// What a sink holds its samples as: doubles, or floats for a source whose
// every sample a float holds exactly (each the double narrowed).
enum class Held : std::uint8_t { doubles, floats };

// Where decoded frames go. A block of n frames whose first frame has time
// stamp ts keeps the frames at or after `from`, while fewer than `want` are
// kept; the rest are dropped.
class Sink {
 public:
  Sink(std::uint32_t channels, std::uint64_t from, std::uint64_t want, std::uint64_t reserve,
       Held held = Held::doubles);

  // Called before a decoded buffer of this type is kept: sets `source_bits`
  // from the first buffer and refuses the types a source cannot have (or,
  // for the MP3 decoder, anything but floats).
  std::optional<std::string> admit(SampleType type, std::optional<std::uint32_t> declared_bits);

  struct Span {
    std::size_t skip = 0;  // leading frames of the block dropped
    std::size_t keep = 0;  // frames kept after them
  };
  Span place(std::int64_t ts, std::size_t n) const;

  // Grows every channel by `keep` frames (growth doubles, so a stream longer
  // than its reservation costs amortised constant time per frame), then
  // calls write(tail) once: tail(c) is where channel c's `keep` new frames
  // go, a double* or a float* as the sink holds them.
  template <class Write>
  void append(std::size_t keep, Write&& write) {
    if (held_ == Held::floats) {
      extend(floats, keep);
      write([&](std::uint32_t c) { return floats[c].data() + floats[c].size() - keep; });
    } else {
      extend(channels, keep);
      write([&](std::uint32_t c) { return channels[c].data() + channels[c].size() - keep; });
    }
  }

  std::uint64_t kept() const;
  bool full() const { return kept() >= want_; }

  // The samples, in `channels` as doubles or in `floats`; the other is empty.
  std::vector<std::vector<double>> channels;
  std::vector<std::vector<float>> floats;
  std::optional<std::uint32_t> source_bits;
  bool floats_only = false;

 private:
  template <class T>
  static void extend(std::vector<std::vector<T>>& held, std::size_t keep);

  std::uint64_t from_;
  std::uint64_t want_;
  Held held_;
  bool admitted_ = false;
};

inline constexpr std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();

}  // namespace tarvik::io::decode
