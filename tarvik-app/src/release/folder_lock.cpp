#include "tarvik/app/release/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::release {

namespace fs = std::filesystem;
using core::text::format;

namespace {

std::string lock_reason(int code) { return std::error_code(code, std::generic_category()).message(); }

LockRefusal busy_refusal(const fs::path& folder) {
  return LockRefusal{true, format("another export or release is writing into {}: wait until it has ended, or choose "
                                  "another folder",
                                  core::display_path(folder))};
}

}  // namespace

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), made_(other.made_), kept_(other.kept_), path_(std::move(other.path_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    made_ = other.made_;
    kept_ = other.kept_;
    path_ = std::move(other.path_);
  }
  return *this;
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() {
  if (fd_ < 0) return;
  // Removed while still held: a run waiting on this folder finds it gone
  // when its turn comes and makes it anew instead of writing into a folder
  // that no longer has a name.
  if (made_ && !kept_) (void)::rmdir(path_.c_str());  // only when empty
  ::close(fd_);
  fd_ = -1;
}

std::expected<FolderLock, LockRefusal> lock_release_folder(const fs::path& folder) {
  std::error_code error;
  const bool there = fs::exists(folder, error);
  bool made = false;
  if (!there) {
    made = fs::create_directories(folder, error);
    if (error)
      return std::unexpected(
          LockRefusal{false, format("cannot create {}: {}", core::display_path(folder), error.message())});
  }
  // A run that held the folder may remove it (it made it and left it
  // empty) between this open and the hold: the hold is then on a folder
  // without a name, and is taken again on the one the path names now.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      const int code = errno;
      if (code == ENOENT && attempt + 1 < 8) {
        made = fs::create_directories(folder, error) || made;
        continue;
      }
      return std::unexpected(
          LockRefusal{false, format("{} cannot be opened: {}", core::display_path(folder), lock_reason(code))});
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      return std::unexpected(busy_refusal(folder));
    }
    // Any other failure is a file system that keeps no such locks (some
    // FUSE and network folders): the run goes on unheld, as it would have
    // without the hold, rather than being refused there altogether.
    struct stat held{}, named{};
    if (::fstat(fd, &held) == 0 && ::stat(folder.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      FolderLock lock;
      lock.fd_ = fd;
      lock.made_ = made;
      lock.path_ = folder;
      return lock;
    }
    ::close(fd);
    made = fs::create_directories(folder, error) || made;
  }
  return std::unexpected(busy_refusal(folder));
}

}  // namespace tarvik::app::release
