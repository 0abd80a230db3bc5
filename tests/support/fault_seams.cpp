#include "fault_seams.hpp"

#include <cstdlib>

namespace tarvik::test {

PanicThreadEnv::PanicThreadEnv(const char* value) {
  if (const char* old = std::getenv("TARVIK_PANIC_THREAD")) old_ = old;
  if (value != nullptr) {
    ::setenv("TARVIK_PANIC_THREAD", value, 1);
  } else {
    ::unsetenv("TARVIK_PANIC_THREAD");
  }
}

PanicThreadEnv::~PanicThreadEnv() {
  if (old_) {
    ::setenv("TARVIK_PANIC_THREAD", old_->c_str(), 1);
  } else {
    ::unsetenv("TARVIK_PANIC_THREAD");
  }
}

ThreadsCannotStart::ThreadsCannotStart() {
  pthread_getattr_default_np(&saved_);
  pthread_attr_t huge;
  pthread_attr_init(&huge);
  pthread_attr_setstacksize(&huge, std::size_t{1} << 50);  // 1 PiB
  ok_ = pthread_setattr_default_np(&huge) == 0;
  pthread_attr_destroy(&huge);
}

ThreadsCannotStart::~ThreadsCannotStart() {
  pthread_setattr_default_np(&saved_);
  pthread_attr_destroy(&saved_);
}

}  // namespace tarvik::test
