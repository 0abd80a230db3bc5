#pragma once
// The words the window shows about a target: the one-line record, the target
// panel's lines, where a reference target's settings come from, and where
// the match measured the mix and the reference.
#include <optional>
#include <string>
#include <string_view>

#include "tarvik/app/engine/targets.hpp"
#include "tarvik/core/chain/target.hpp"

namespace tarvik::app::engine {

// The target's one-line record: labelled "reference mode" when the clipper
// may be switched on when needed, else by the profile (or "no profile").
std::string describe_target(const core::chain::Target& target, std::optional<Profile> profile);

// The target panel's lines joined by line feeds: loudness and ceiling, the
// tone, the peak stages, the low end and the top end.
std::string describe_target_words(const core::chain::Target& target, TargetMode mode, std::optional<Profile> profile,
                                  std::optional<std::string_view> reference_name);

// Where a reference target's settings come from ("From {name}: ..."); empty
// in "profile" mode, without a reference name, or in "profile+reference"
// mode without a profile.
std::string describe_target_source(TargetMode mode, std::optional<Profile> profile,
                                   std::optional<std::string_view> reference_name);

// One sentence on the parts of the mix and of the reference the match was
// measured on.
std::string match_region_words(const core::chain::RegionFields& mix, const core::chain::RegionFields& reference);

}  // namespace tarvik::app::engine
