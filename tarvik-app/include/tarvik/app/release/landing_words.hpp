#pragma once
// The loudness sentence shown when an export ends: the measured loudness of
// the written masters against the level they were made for.
#include <optional>
#include <span>
#include <string>

#include "tarvik/app/release/report.hpp"

namespace tarvik::app::release {

// `target` is the loudness (LUFS) the masters were made for; `spread` (dB) is
// release::spread over the outcomes' present `lufs`, absent when nothing
// (finite) was measured.
std::string release_landing_words(std::span<const release::TrackOutcome> outcomes, double target,
                                  std::optional<double> spread);

}  // namespace tarvik::app::release
