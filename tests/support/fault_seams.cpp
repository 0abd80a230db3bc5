/*
 * Swaps the process's default thread attributes for ones asking a 1 PiB stack, and restores the
 * saved ones at destruction, so overlapping objects must nest.
 */
#include "fault_seams.hpp"

#include <cstddef>

namespace tarvik::test {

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
