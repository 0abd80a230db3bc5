#pragma once
// Opening an address or a folder with the person's chosen program: the
// desktop's `xdg-open`, found on PATH.
#include <string>

#include "tarvik/core/error.hpp"

namespace tarvik::app {

// Starts `xdg-open target` and returns without waiting for it; the child is
// reaped by a thread of its own, so none is left as a zombie. Fails with the
// system's words when the tool cannot be started ("No such file or directory"
// when it is not on PATH).
core::Result<void> xdg_open(const std::string& target);

}  // namespace tarvik::app
