/*
 * Words the measured loudness of a release for the person: a single track is judged by its own
 * outcome, any other number by the spread the caller passes in.
 */
#include "tarvik/app/release/landing_words.hpp"

#include "tarvik/app/release/scan.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::release {

using core::text::format;

std::string release_landing_words(std::span<const release::TrackOutcome> outcomes, double target,
                                  std::optional<double> spread) {
  if (outcomes.size() == 1) {
    const release::TrackOutcome& one = outcomes[0];
    if (!one.lufs) return "The master's loudness could not be measured.";
    return format("The master measures {:.2} LUFS (target {:.1}){}.", *one.lufs, target,
                  one.reached ? "" : " — the target was not reached");
  }
  if (!spread) return "Nothing was measured.";
  // The verdict compares the unrounded spread, so a value a hair above the limit can print as the
  // limit and still read "more than that".
  return format("{} tracks at {:.1} LUFS. The loudest and quietest are {:.2} dB apart (a release should stay "
                "within {:.1} dB) — {}.",
                outcomes.size(), target, *spread, release::max_spread_db,
                *spread <= release::max_spread_db ? "OK" : "more than that");
}

}  // namespace tarvik::app::release
