#pragma once
// A write that fails part way: while one of these lives, no file of this
// process may grow past a few bytes (a write past it fails with EFBIG instead
// of raising SIGXFSZ). As root, permissions stop nothing; this limit does.
#include <sys/resource.h>

#include <csignal>

namespace tarvik::test {

struct FileSizeLimit {
  struct rlimit saved {};
  void (*old_handler)(int) = SIG_DFL;
  bool set = false;

  explicit FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) return;
    old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = bytes;
    set = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
};

}  // namespace tarvik::test
