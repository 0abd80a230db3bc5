#include "tarvik/io/replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "replace_steps.hpp"
#include "write/file.hpp"

namespace tarvik::io {

std::string ReplaceFailure::reason() const { return write::detail::os_reason(error); }

std::filesystem::path sibling_of(const std::filesystem::path& path) {
  constexpr std::size_t longest_name = 255;  // bytes of one name, on every file system this writes to
  constexpr std::string_view suffix = ".new";
  const std::string name = path.filename().native();
  if (name.size() + suffix.size() <= longest_name) {
    std::filesystem::path sibling = path;
    sibling += suffix;
    return sibling;
  }
  // A name the folder holds whose sibling it could not: the sibling keeps
  // the name's head, cut at a character's first byte, and a hash of the
  // whole name, so that two long names sharing a head never share a sibling.
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  std::size_t head = 200;
  while (head > 0 && (static_cast<unsigned char>(name[head]) & 0xC0) == 0x80) --head;
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int k = 15; k >= 0; --k, hash >>= 4) hex[static_cast<std::size_t>(k)] = digits[hash & 0xF];
  return path.parent_path() / (name.substr(0, head) + "." + hex + std::string(suffix));
}

namespace detail {
namespace {

// The tests' stand-in for a file system without unnamed files.
std::atomic<bool> unnamed_files_off{false};

// 0 when every byte is written, else the errno value.
int write_all(int fd, Bytes bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30);
    const ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// Makes a finished rename survive a crash. A folder that cannot be synced
// (some file systems refuse) changes nothing: the file is in place.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Gives an unnamed file the sibling name; 0 or the errno value. A stale
// sibling (left by a process killed while naming) is replaced.
int take_name(int fd, const std::filesystem::path& sibling) {
  if (::unlink(sibling.c_str()) != 0 && errno != ENOENT) return errno;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, sibling.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  // Without /proc, the descriptor itself (where the process may).
  if (::linkat(fd, "", AT_FDCWD, sibling.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return error;
}

// A sibling left by a process of ours killed while writing it: a regular
// file of this user with no other name. A link, a folder or a file someone
// else owns (or has linked elsewhere) is never ours to remove.
bool stale_sibling_of_ours(const std::filesystem::path& sibling) {
  struct stat st {};
  if (::lstat(sibling.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// Creates the sibling under its name, where the folder cannot hold an
// unnamed file: a descriptor, or minus the errno value. Never through a
// link planted at that name and never into a file that is already there
// (which could have other names): only a stale sibling of ours is removed
// and the name taken afresh.
int create_sibling(const std::filesystem::path& sibling) {
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(sibling.c_str(), flags, 0666);
  if (fd < 0 && errno == EEXIST && stale_sibling_of_ours(sibling)) {
    // unlink removes the name itself, whatever it has become since the look.
    if (::unlink(sibling.c_str()) != 0 && errno != ENOENT) return -errno;
    fd = ::open(sibling.c_str(), flags, 0666);
  }
  return fd < 0 ? -errno : fd;
}

}  // namespace

void set_unnamed_files_off_for_tests(bool off) { unnamed_files_off.store(off, std::memory_order_relaxed); }

PendingFile::PendingFile(PendingFile&& other) noexcept : fd_(other.fd_), named_(std::move(other.named_)) {
  other.fd_ = -1;
  other.named_.clear();
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!named_.empty()) ::unlink(named_.c_str());
}

int PendingFile::close() {
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0 ? 0 : errno;
}

std::expected<PendingFile, ReplaceFailure> write_pending(const std::filesystem::path& path,
                                                         std::initializer_list<Bytes> parts,
                                                         const std::filesystem::path& sibling) {
  return write_pending_from(
      path,
      [parts](const Put& put) {
        for (const Bytes bytes : parts)
          if (!put(bytes)) return;
      },
      sibling);
}

std::expected<PendingFile, ReplaceFailure> write_pending_from(const std::filesystem::path& path, const Produce& produce,
                                                              const std::filesystem::path& sibling,
                                                              const Patch& patch) {
  std::filesystem::path named;
  int fd = unnamed_files_off.load(std::memory_order_relaxed)
               ? (errno = EOPNOTSUPP, -1)
               : ::open(folder_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // A file system (or kernel) without unnamed files: the sibling is
    // written under its name from the start.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return std::unexpected(ReplaceFailure{ReplaceStep::create, errno});
    fd = create_sibling(sibling);
    if (fd < 0) return std::unexpected(ReplaceFailure{ReplaceStep::create, -fd});
    named = sibling;
  }
  PendingFile pending(fd, std::move(named));
  int error = 0;
  produce([fd, &error](Bytes bytes) {
    if (error == 0) error = write_all(fd, bytes);
    return error == 0;
  });
  if (error == 0 && patch) {
    const bool kept = patch([fd, &error](std::uint64_t offset, Bytes bytes) {
      std::size_t done = 0;
      while (error == 0 && done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          error = n < 0 ? errno : EIO;
          break;
        }
        done += static_cast<std::size_t>(n);
      }
      return error == 0;
    });
    if (!kept && error == 0) error = ECANCELED;
  }
  if (error != 0) return std::unexpected(ReplaceFailure{ReplaceStep::write, error});
  // On the disk before it has a name, so that a crash leaves the old file or
  // the whole new one, never an empty file under the name.
  if (::fsync(fd) != 0) return std::unexpected(ReplaceFailure{ReplaceStep::finish, errno});
  return pending;
}

std::optional<ReplaceFailure> commit(PendingFile pending, const std::filesystem::path& path,
                                     const std::filesystem::path& sibling) {
  if (pending.named().empty()) {
    if (const int error = take_name(pending.fd(), sibling); error != 0)
      return ReplaceFailure{ReplaceStep::create, error};
    pending.name(sibling);
  }
  if (const int error = pending.close(); error != 0) return ReplaceFailure{ReplaceStep::finish, error};
  if (::rename(sibling.c_str(), path.c_str()) != 0) return ReplaceFailure{ReplaceStep::rename, errno};
  pending.release();
  sync_folder(folder_of(path));
  return std::nullopt;
}

}  // namespace detail

std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path, std::initializer_list<Bytes> parts,
                                           const std::filesystem::path& sibling) {
  auto pending = detail::write_pending(path, parts, sibling);
  if (!pending) return pending.error();
  return detail::commit(std::move(*pending), path, sibling);
}

std::optional<ReplaceFailure> replace_file_from(const std::filesystem::path& path, const Produce& produce) {
  const std::filesystem::path sibling = sibling_of(path);
  auto pending = detail::write_pending_from(path, produce, sibling);
  if (!pending) return pending.error();
  return detail::commit(std::move(*pending), path, sibling);
}

std::optional<ReplaceFailure> replace_file_from(const std::filesystem::path& path, const Produce& produce,
                                                const Patch& patch) {
  const std::filesystem::path sibling = sibling_of(path);
  auto pending = detail::write_pending_from(path, produce, sibling, patch);
  if (!pending) return pending.error();
  return detail::commit(std::move(*pending), path, sibling);
}

std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path, std::initializer_list<Bytes> parts) {
  return replace_file(path, parts, sibling_of(path));
}

std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path, Bytes bytes) {
  return replace_file(path, {bytes}, sibling_of(path));
}

std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path, std::string_view text) {
  return replace_file(path, {Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())},
                      sibling_of(path));
}

}  // namespace tarvik::io
