// The one-line verdict on a re-plan: its first part from whether the target
// was reached and whether the plan clips, its second from what is still
// provisional, for every combination of the flags.
#include "tarvik/app/engine/verdict.hpp"

#include <gtest/gtest.h>

namespace tarvik::app {
using engine::verdict;
namespace {

using core::chain::preview::Replan;

// Crosses four first parts with the eight settings of three flags and compares the whole string,
// so each of the 32 cases also shows that neither part changes the other.
TEST(Verdict, EveryCombination) {
  const std::string clipper_words =
      "; provisional: apply makes the master again and decides whether the clipper is needed";
  const std::string stale_words = "; provisional: the band gains moved, so the trace is stale — apply settles it";
  const std::string frozen_words = "; provisional: the clipper is frozen at the analysis target — apply settles it";
  struct Case {
    bool provisional, clip_when_needed, trace_stale;
    std::string second;
  };
  // The order of precedence: provisional together with clip_when_needed wins even over a stale
  // trace; a stale trace comes next, provisional or not; provisional alone gives the frozen words.
  // clip_when_needed by itself, as in {false, true, false}, adds nothing.
  const Case seconds[] = {
      {true, true, true, clipper_words},   {true, true, false, clipper_words}, {true, false, true, stale_words},
      {true, false, false, frozen_words},  {false, true, true, stale_words},   {false, false, true, stale_words},
      {false, true, false, ""},            {false, false, false, ""},
  };
  struct First {
    bool reached, has_clipper;
    std::string words;
  };
  // The clipper changes the words only when the target was missed; both reached rows read the
  // same.
  const First firsts[] = {
      {true, true, "reached on the cache"},
      {true, false, "reached on the cache"},
      {false, true, "unreachable on the cache: the nearest candidate"},
      {false, false, "unreachable on the cache: the open-loop gain for this target"},
  };
  for (const auto& f : firsts) {
    for (const auto& c : seconds) {
      Replan r;
      r.reached = f.reached;
      // Only the clipper's presence counts for the expected words; its two values appear in none
      // of them. Left unset, the plan has no clipper.
      if (f.has_clipper) r.plan.clipper = core::dsp::ClipperParams{-0.5, 1.0};
      r.provisional = c.provisional;
      r.plan.target.clip_when_needed = c.clip_when_needed;
      r.trace_stale = c.trace_stale;
      EXPECT_EQ(verdict(r), f.words + c.second)
          << f.reached << f.has_clipper << c.provisional << c.clip_when_needed << c.trace_stale;
    }
  }
}

}  // namespace
}  // namespace tarvik::app
