#pragma once
// AIFF and AIFF-C streams (compression NONE, sowt, fl32/FL32, fl64/FL64):
// our own reader, packets of up to 64 KiB of sample frames.
#include <expected>
#include <string>
#include <tuple>
#include <vector>

#include "pcm.hpp"
#include "source.hpp"
#include "stream.hpp"

namespace tarvik::io::decode {

class AiffStream {
 public:
  // Parses FORM, COMM and SSND from `base` (the FORM tag); the failure is
  // the reason ("malformed stream: …", "unsupported feature: …", "unexpected
  // end of file" or a read error).
  static std::expected<AiffStream, std::string> open(const ByteSource& source, std::uint64_t base);

  const StreamInfo& info() const { return info_; }
  std::expected<void, Failure> seek(std::uint64_t frame, Sink& sink);
  // Decodes the next packet into the sink; false at the end of the stream.
  std::expected<bool, Failure> next(Sink& sink);

 private:
  const ByteSource* source_ = nullptr;
  StreamInfo info_;
  PcmLayout layout_;
  std::uint64_t data_ = 0;    // file offset of frame 0
  std::uint64_t limit_ = 0;   // frames the stream can hold at most
  std::uint64_t at_ = 0;      // next frame
  bool ended_ = false;
  std::vector<std::uint8_t> bytes_;
  // Where a packet's channels go, as the sink holds them.
  std::tuple<std::vector<double*>, std::vector<float*>> dst_;
};

}  // namespace tarvik::io::decode
