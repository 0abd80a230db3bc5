/*
 * Keeps converted audio in a file instead of memory, then plays it back from the start in pieces.
 * add interleaves frames into a buffer that write_held empties into the file; replay writes out
 * the remainder, rewinds and splits the samples by channel again. The object owns the descriptor,
 * and a move hands it over.
 */
#include "tarvik/app/engine/conversion_spool.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "tarvik/app/engine/nameless_file.hpp"

namespace tarvik::app::engine {

namespace {

// Frames gathered before a write, and handed on a piece at a time by a replay.
constexpr std::size_t spool_piece_frames = 16384;

}  // namespace

std::optional<ConversionSpool> ConversionSpool::open(const std::filesystem::path& folder, std::size_t channels) {
  if (channels == 0) return std::nullopt;
  const int fd = open_nameless(folder);
  if (fd < 0) return std::nullopt;
  return ConversionSpool(fd, channels);
}

ConversionSpool::ConversionSpool(int fd, std::size_t channels) : fd_(fd), channels_(channels) {
  held_.reserve(spool_piece_frames * channels_);
}

// The source is left with -1, so its destructor does not close the descriptor now owned here.
ConversionSpool::ConversionSpool(ConversionSpool&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      channels_(other.channels_),
      held_(std::move(other.held_)),
      frames_(other.frames_),
      good_(other.good_) {}

ConversionSpool& ConversionSpool::operator=(ConversionSpool&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak when overwritten.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    channels_ = other.channels_;
    held_ = std::move(other.held_);
    frames_ = other.frames_;
    good_ = other.good_;
  }
  return *this;
}

ConversionSpool::~ConversionSpool() {
  if (fd_ >= 0) ::close(fd_);
}

bool ConversionSpool::write_held() {
  if (held_.empty()) return true;
  good_ = good_ && write_all(fd_, held_.data(), held_.size() * sizeof(double));
  held_.clear();
  return good_;
}

void ConversionSpool::add(core::Channels piece, std::size_t count) {
  if (!good_) return;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < channels_; ++c) held_.push_back(piece[c][i]);
    // Checked after each whole frame, so the buffer stays within its reserved size and a write
    // does not split a frame.
    if (held_.size() >= spool_piece_frames * channels_ && !write_held()) return;
  }
  // Counted only when the whole piece was taken; a failed write returns before this.
  frames_ += count;
}

bool ConversionSpool::replay(const std::function<void(core::Channels piece, std::size_t count)>& take) {
  if (!write_held() || ::lseek(fd_, 0, SEEK_SET) != 0) return good_ = false;
  std::vector<double> read(spool_piece_frames * channels_);
  std::vector<std::vector<double>> piece(channels_, std::vector<double>(spool_piece_frames));
  for (std::uint64_t at = 0; at < frames_;) {
    // The last piece may be shorter: 40000 frames arrive as 16384, 16384 and 7232. The channel
    // vectors keep their full length, so only the first n samples of each are current.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(spool_piece_frames, frames_ - at));
    const std::size_t bytes = n * channels_ * sizeof(double);
    if (!read_all(fd_, read.data(), bytes)) return good_ = false;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < channels_; ++c) piece[c][i] = read[i * channels_ + c];
    }
    take(piece, n);
    at += n;
  }
  return true;
}

bool room_for_spools(std::uint64_t available, std::uint64_t spool_bytes, std::uint64_t file_bytes) {
  const std::uint64_t need = spool_bytes + file_bytes;
  // A sum that wrapped round is smaller than either part, which the first test catches. Only half
  // the available space may be used: 3 GB of spools and a 2 GB file need 10 GB.
  return need >= spool_bytes && need <= available / 2;
}

}  // namespace tarvik::app::engine
