#pragma once
// Faults a test switches on for one scope: the self-test's worker panic
// variable, and new threads that cannot be started.
#include <pthread.h>

#include <optional>
#include <string>

namespace tarvik::test {

// Sets TARVIK_PANIC_THREAD for one scope, or unsets it; the old value comes
// back at the end. Only while no other thread of the test reads the
// environment.
class PanicThreadEnv {
 public:
  explicit PanicThreadEnv(const char* value);
  ~PanicThreadEnv();
  PanicThreadEnv(const PanicThreadEnv&) = delete;
  PanicThreadEnv& operator=(const PanicThreadEnv&) = delete;

 private:
  std::optional<std::string> old_;
};

// Makes every new thread ask for an impossible stack, so that starting one
// fails, for the life of the object.
class ThreadsCannotStart {
 public:
  ThreadsCannotStart();
  ~ThreadsCannotStart();
  ThreadsCannotStart(const ThreadsCannotStart&) = delete;
  ThreadsCannotStart& operator=(const ThreadsCannotStart&) = delete;
  bool ok() const { return ok_; }

 private:
  pthread_attr_t saved_;
  bool ok_ = false;
};

}  // namespace tarvik::test
