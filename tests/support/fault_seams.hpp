#pragma once
// A fault a test switches on for one scope: new threads that cannot be
// started.
#include <pthread.h>

namespace tarvik::test {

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
