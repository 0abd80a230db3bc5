#pragma once
// FLAC streams through libFLAC: frame by frame, sample-accurate seeks, MD5
// checking off. Samples of b bits are scaled by 2^−(b−1).
#include <expected>
#include <memory>
#include <string>

#include "source.hpp"
#include "stream.hpp"

namespace tarvik::io::decode {

class FlacStream {
 public:
  // Reads the metadata up to the first frame; the failure is the reason.
  static std::expected<FlacStream, std::string> open(const ByteSource& source);

  FlacStream(FlacStream&&) noexcept;
  FlacStream& operator=(FlacStream&&) noexcept;
  ~FlacStream();

  const StreamInfo& info() const;
  // Positions at `frame`; libFLAC delivers the frame holding it right away,
  // into the sink.
  std::expected<void, Failure> seek(std::uint64_t frame, Sink& sink);
  std::expected<bool, Failure> next(Sink& sink);

  struct State;

 private:
  FlacStream() = default;
  std::unique_ptr<State> s_;
};

}  // namespace tarvik::io::decode
