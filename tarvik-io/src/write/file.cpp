#include "file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarvik::io::write::detail {

std::string os_reason(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

namespace {

std::filesystem::path sibling_of(const std::filesystem::path& path) {
  std::filesystem::path sibling = path;
  sibling += ".new";
  return sibling;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes, int& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30);
    const ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<WriteFailure> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  return replace_file(path, {bytes});
}

std::optional<WriteFailure> replace_file(const std::filesystem::path& path,
                                         std::initializer_list<std::span<const std::uint8_t>> parts) {
  const std::filesystem::path sibling = sibling_of(path);
  const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return WriteFailure{false, os_reason(errno)};
  int error = 0;
  for (const auto& bytes : parts) {
    if (!write_all(fd, bytes, error)) {
      ::close(fd);
      ::unlink(sibling.c_str());
      return WriteFailure{false, os_reason(error)};
    }
  }
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(sibling.c_str());
    return WriteFailure{true, os_reason(e)};
  }
  if (::rename(sibling.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(sibling.c_str());
    return WriteFailure{true, os_reason(e)};
  }
  return std::nullopt;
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
    const ssize_t n = ::read(fd, result.bytes.data() + done, result.bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.failure = os_reason(errno);
      break;
    }
    if (n == 0) break;  // the file shrank while read: keep what is there
    done += static_cast<std::size_t>(n);
  }
  result.bytes.resize(done);
  ::close(fd);
  return result;
}

}  // namespace tarvik::io::write::detail
