#pragma once
// The bytes a decoder reads: a regular file (checked before it is opened,
// so a FIFO or device never blocks a read) or bytes held in memory.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "tarvik/io/read_hash.hpp"

namespace tarvik::io::decode {

class ByteSource {
 public:
  // Opens a regular file read-only; the failure is the system's description
  // ("No such file or directory", ...) or "not a regular file".
  static std::expected<ByteSource, std::string> open(const std::filesystem::path& path);
  // A view of bytes the caller keeps alive.
  static ByteSource memory(std::span<const std::uint8_t> bytes);

  ByteSource(ByteSource&& other) noexcept;
  ByteSource& operator=(ByteSource&& other) noexcept;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  ~ByteSource();

  // Length in bytes when opened (a file that shrinks later gives short reads).
  std::uint64_t size() const { return size_; }

  // Up to n bytes at offset; fewer only at the end; the system's description
  // on a read error.
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, void* dst, std::size_t n) const;

  // The running hash of every byte read_at has given, in the order given.
  // The same decode of the same bytes reads them in the same order, so two
  // whole reads of one file agree exactly when they met the same bytes.
  std::uint64_t read_hash() const { return hash_.value(); }

 private:
  ByteSource() = default;
  int fd_ = -1;
  std::span<const std::uint8_t> bytes_;
  std::uint64_t size_ = 0;
  mutable read_hash::Running hash_;
};

}  // namespace tarvik::io::decode
