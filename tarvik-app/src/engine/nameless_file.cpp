/*
 * Opens a file that has no name in its folder and moves whole blocks to or from a descriptor, at
 * its current position or at a given offset. The four read and write functions share one loop,
 * which repeats the system call until the full size has moved.
 */
#include "tarvik/app/engine/nameless_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarvik::app::engine {

namespace {

// All `size` bytes moved by `step(bytes, count, done)`, again where it moved
// part of them or was interrupted; false on a failure or an early end.
template <class Step, class Byte>
bool all_bytes(Step step, Byte* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = step(bytes + done, size - done, done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The caller owns the descriptor, or gets -1 on failure. With no directory entry, the storage is
// released once the last descriptor closes.
int open_nameless(const std::filesystem::path& folder) {
  return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

bool write_all(int fd, const void* bytes, std::size_t size) {
  return all_bytes([fd](const char* at, std::size_t count, std::size_t) { return ::write(fd, at, count); },
                   static_cast<const char*>(bytes), size);
}

bool read_all(int fd, void* bytes, std::size_t size) {
  return all_bytes([fd](char* at, std::size_t count, std::size_t) { return ::read(fd, at, count); },
                   static_cast<char*>(bytes), size);
}

bool read_all_at(int fd, void* bytes, std::size_t size, std::uint64_t offset) {
  return all_bytes(
      [fd, offset](char* at, std::size_t count, std::size_t done) {
        // `done` moves the offset on after a partial read: 60 of 100 bytes read at 4096 continue
        // at 4156.
        return ::pread(fd, at, count, static_cast<off_t>(offset + done));
      },
      static_cast<char*>(bytes), size);
}

bool write_all_at(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
  return all_bytes(
      [fd, offset](const char* at, std::size_t count, std::size_t done) {
        return ::pwrite(fd, at, count, static_cast<off_t>(offset + done));
      },
      static_cast<const char*>(bytes), size);
}

}  // namespace tarvik::app::engine
