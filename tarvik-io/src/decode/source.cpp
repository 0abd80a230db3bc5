/*
 * Gives decoders positioned reads over either a regular file or a span of memory, and hashes the
 * bytes it hands out. A descriptor of -1 marks the memory form, and read_at chooses its path by
 * that alone. The object owns its descriptor, which moves with it and is closed once, while the
 * memory stays the caller's.
 */
#include "source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tarvik::io::decode {

std::expected<ByteSource, std::string> ByteSource::open(const std::filesystem::path& path) {
  // Look before opening: opening a FIFO for reading waits for a writer, and a
  // device can be read for ever. Only regular files are sources.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  ByteSource source;
  // O_NONBLOCK keeps this call from waiting if the path has become a FIFO since the first check.
  // From here on `source` owns the descriptor, so the error returns below close it through the
  // destructor.
  source.fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (source.fd_ < 0) return std::unexpected(std::string(std::strerror(errno)));
  // The path may have been replaced between the look and the open.
  if (::fstat(source.fd_, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  source.size_ = static_cast<std::uint64_t>(st.st_size);
  return source;
}

ByteSource ByteSource::memory(std::span<const std::uint8_t> bytes) {
  ByteSource source;
  source.bytes_ = bytes;
  source.size_ = bytes.size();
  return source;
}

ByteSource::ByteSource(ByteSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), bytes_(other.bytes_), size_(other.size_), hash_(std::move(other.hash_)) {}

ByteSource& ByteSource::operator=(ByteSource&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    bytes_ = other.bytes_;
    size_ = other.size_;
    hash_ = std::move(other.hash_);
  }
  return *this;
}

ByteSource::~ByteSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::string> ByteSource::read_at(std::uint64_t offset, void* dst, std::size_t n) const {
  if (fd_ < 0) {
    // This test comes before the subtraction below, which would wrap for an offset past the end.
    if (offset >= bytes_.size()) return 0;
    const std::size_t take = std::min<std::uint64_t>(n, bytes_.size() - offset);
    std::memcpy(dst, bytes_.data() + offset, take);
    hash_.add({bytes_.data() + offset, take});
    return take;
  }
  auto* out = static_cast<char*>(dst);
  std::size_t got = 0;
  while (got < n) {
    // off_t is signed, so positions it cannot hold count as past the end.
    if (offset + got > static_cast<std::uint64_t>(INT64_MAX)) break;
    const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      // A signal interrupted the call before it read anything, so the same read is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  // Reached at the end of the source too, so a short read hashes just the bytes it got; a read
  // error returns earlier and hashes none of that call's bytes.
  hash_.add({reinterpret_cast<const std::uint8_t*>(out), got});
  return got;
}

}  // namespace tarvik::io::decode
