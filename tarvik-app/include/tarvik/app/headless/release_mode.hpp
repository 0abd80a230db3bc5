#pragma once
// `tarvik-app --headless release`: a whole release mastered without a
// window, through the window's own steps (the analysis queue, the release
// level scan, the per-track export), with its progress on standard output.
#include <string>
#include <vector>

#include "tarvik/core/error.hpp"

namespace tarvik::app::headless {

// `args` are the arguments after "release": the output folder, the options,
// "--" and the inputs. Nothing, or the sentence that ended the run. A
// release whose loudness spread is not met still returns nothing.
core::Result<void> headless_release(const std::vector<std::string>& args);

}  // namespace tarvik::app::headless
