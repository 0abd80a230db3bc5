#pragma once
// MPEG audio layer III streams through libmpg123: 32-bit float output, no
// gapless trimming (encoder delay and padding stay, the info frame is not
// audio), fed 64 KiB at a time.
#include <expected>
#include <memory>
#include <string>

#include "source.hpp"
#include "stream.hpp"

namespace tarvik::io::decode {

class MpegStream {
 public:
  // `offset`: where the first frame header starts (after ID3v2 tags).
  static std::expected<MpegStream, std::string> open(const ByteSource& source, std::uint64_t offset);

  MpegStream(MpegStream&&) noexcept;
  MpegStream& operator=(MpegStream&&) noexcept;
  ~MpegStream();

  const StreamInfo& info() const;
  // MPEG frames carry no sample positions; a seek decodes from the start and
  // the sink drops what lies before the frame.
  std::expected<void, Failure> seek(std::uint64_t frame, Sink& sink);
  std::expected<bool, Failure> next(Sink& sink);

  struct State;

 private:
  MpegStream() = default;
  std::unique_ptr<State> s_;
};

}  // namespace tarvik::io::decode
