#pragma once
// One page call as the window shell hands it to the application: which
// window, which command, what it carries, and the one channel on which it is
// answered. No window dependency, so that the commands can be driven in a
// test without a display.
#include <string>

#include "tarvik/app/calls/args.hpp"
#include "tarvik/app/calls/reply.hpp"

namespace tarvik::app::calls {

struct Invoke {
  std::string window;
  std::string command;
  Payload payload;
  Reply reply;
};

}  // namespace tarvik::app::calls
