#pragma once
// The one-line verdict on a re-plan, shown by the readout and printed by the
// command-line export.
#include <string>

#include "tarvik/core/chain/replan.hpp"

namespace tarvik::app::engine {

// "reached on the cache" or why not, then what is still provisional about it.
std::string verdict(const core::chain::preview::Replan& replan);

}  // namespace tarvik::app::engine
