#pragma once
// A conversion's frames kept on disk while a streamed delivery waits for
// its true peak. When the peak says the conversion must be held under the
// ceiling, its files are written again from what was kept instead of from
// a second render of the master, which would shape and limit the whole
// file once more. The frames are kept as the 64-bit values the conversion
// made, so the files are the bytes a second render writes. The file has no
// name: nothing is left behind, however the program ends.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "tarvik/core/buffer.hpp"

namespace tarvik::app::engine {

class ConversionSpool {
 public:
  // A spool of `channels` channels in `folder`; none when the folder's file
  // system cannot keep a file without a name there (the caller renders
  // again instead).
  static std::optional<ConversionSpool> open(const std::filesystem::path& folder, std::size_t channels);

  ConversionSpool(ConversionSpool&& other) noexcept;
  ConversionSpool& operator=(ConversionSpool&& other) noexcept;
  ConversionSpool(const ConversionSpool&) = delete;
  ConversionSpool& operator=(const ConversionSpool&) = delete;
  ~ConversionSpool();

  // Keeps frames [0, count) of every channel of `piece`, after those kept
  // before. Once a write has failed nothing more is kept and `good` is false.
  void add(core::Channels piece, std::size_t count);
  // Every frame was kept so far.
  bool good() const { return good_; }
  // Hands every frame kept, in order and a piece at a time, to
  // `take(piece, count)`; false (and `good` false) when they could not all
  // be read back.
  bool replay(const std::function<void(core::Channels piece, std::size_t count)>& take);

 private:
  ConversionSpool(int fd, std::size_t channels);
  bool write_held();

  int fd_ = -1;
  std::size_t channels_ = 0;
  std::vector<double> held_;  // frames not yet written, interleaved
  std::uint64_t frames_ = 0;  // frames kept in all
  bool good_ = true;
};

// Whether a folder with `available` bytes free has room for spools of
// `spool_bytes` beside files of up to `file_bytes`: twice both, so that a
// spool never takes the room the files themselves need.
bool room_for_spools(std::uint64_t available, std::uint64_t spool_bytes, std::uint64_t file_bytes);

}  // namespace tarvik::app::engine
