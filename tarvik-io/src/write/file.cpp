/*
 * Loads a regular file into memory: open it, check its type, size the buffer from fstat, then loop
 * over read until the buffer is full or the file ends. A failure comes back as text in the result.
 */
#include "file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvik::io::write::detail {

std::string os_reason(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

ReadResult read_file(const std::filesystem::path& path) {
  ReadResult result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.failure = os_reason(errno);
    return result;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result.failure = S_ISREG(st.st_mode) ? os_reason(errno) : std::string("not a regular file");
    ::close(fd);
    return result;
  }
  result.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < result.bytes.size()) {
    // A read may return fewer bytes than asked, so each pass resumes at done.
    const ssize_t n = ::read(fd, result.bytes.data() + done, result.bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.failure = os_reason(errno);
      break;
    }
    if (n == 0) break;  // the file shrank while read: keep what is there
    done += static_cast<std::size_t>(n);
  }
  // Cuts off the zeros that the first resize left behind the bytes really read.
  result.bytes.resize(done);
  ::close(fd);
  return result;
}

}  // namespace tarvik::io::write::detail
