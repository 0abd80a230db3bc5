// An apply overtaken at its seam points: the focus moved, the masters
// discarded, a newer selection accepted, the session dropped. What is kept,
// what is answered, and whose busy sentence stands.
#include <gtest/gtest.h>

#include "apply_fixture.hpp"
#include "tarvik/app/commands/focus.hpp"
#include "tarvik/app/commands/preview_commands.hpp"
#include "tarvik/app/commands/selection.hpp"

namespace tarvik::app::test_apply {
using commands::ApplyPoint;
using commands::apply_controls;
using commands::focus_track_at;
using commands::render_preview;
using commands::set_selection;
using model::ModelGuard;
namespace {

using test_focus::ReadGate;

constexpr std::string_view changed = "the track changed while the controls were applied";

// Whether track 0 still shows the master it had before the apply.
bool master_unchanged(const FocusApp& f) {
  const ModelGuard m = f.model();
  return m->tracks[0].master_wave && m->tracks[0].master_wave->waveform == mix().master_waveform &&
         m->tracks[0].controls == engine::Controls::at_rest() && m->applies == 0;
}

TEST(ApplyStale, AFocusChangeAfterTheRenderKeepsNothingAndTheLoadsSentence) {
  FocusApp f(focused(Held::whole));
  ReadGate gate;  // holds the new focus's load at its read
  const ApplySeam seam([&](ApplyPoint point) {
    if (point == ApplyPoint::rendered) {
      ASSERT_TRUE(focus_track_at(f.app, 1).has_value());
    }
  });
  const auto answer = apply_controls(f.app, loudness(1));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), std::string(changed) + "; nothing was kept");
  EXPECT_TRUE(master_unchanged(f));
  {
    const ModelGuard m = f.model();
    EXPECT_FALSE(m->error.has_value()) << "the track changed: no error text";
    EXPECT_FALSE(m->applying);
    ASSERT_TRUE(m->busy.has_value()) << "the load's sentence stays until the load ends";
    EXPECT_EQ(m->busy->first, "loading this part of the track");
  }
  ASSERT_TRUE(gate.wait_arrived(1));
  gate.release();
  EXPECT_TRUE(eventually([&] { return !f.model()->busy.has_value(); }));
}

TEST(ApplyStale, ADiscardAfterTheRenderKeepsNothing) {
  FocusApp f(focused(Held::whole));
  const ApplySeam seam([&](ApplyPoint point) {
    if (point == ApplyPoint::rendered) f.model()->discard_masters();
  });
  const auto answer = apply_controls(f.app, loudness(1));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), std::string(changed) + "; nothing was kept");
  const ModelGuard m = f.model();
  EXPECT_EQ(m->applies, 0u);
  EXPECT_FALSE(m->error.has_value());
  EXPECT_FALSE(m->busy.has_value());
  EXPECT_FALSE(m->tracks[0].master_wave.has_value()) << "the discard stands";
}

TEST(ApplyStale, AFocusChangeAtTheRegionReadEndsTheApply) {
  FocusApp f(focused(Held::selection));
  ReadGate gate;
  const ApplySeam seam([&](ApplyPoint point) {
    if (point == ApplyPoint::region_read) {
      ASSERT_TRUE(focus_track_at(f.app, 1).has_value());
    }
  });
  const auto answer = apply_controls(f.app, loudness(1));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), changed);
  EXPECT_TRUE(master_unchanged(f));
  {
    const ModelGuard m = f.model();
    EXPECT_EQ(m->region_reads, 1u) << "the apply's own read";
    EXPECT_FALSE(m->error.has_value());
    EXPECT_EQ(m->busy->first, "loading this part of the track");
  }
  ASSERT_TRUE(gate.wait_arrived(1));
  gate.release();
}

// A selection accepted while the apply read its region keeps its own
// region, read again for the new plan when the old plan's does not hold its
// preview: its preview renders, and the apply answers for its own start.
TEST(ApplyStale, ASelectionAcceptedAtTheRegionReadKeepsTheNewerRegion) {
  FocusApp f(focused(Held::selection));
  const std::uint64_t start = 12 * 44100, end = 14 * 44100;
  const ApplySeam seam([&](ApplyPoint point) {
    if (point == ApplyPoint::region_read) {
      ASSERT_TRUE(set_selection(f.app, start, end, 1).has_value());
    }
  });
  const auto answer = apply_controls(f.app, loudness(1));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(header_of(*answer).start, sel_start);
  EXPECT_EQ(header_of(*answer).frames, sel_end - sel_start);
  {
    const ModelGuard m = f.model();
    const auto [from, to] = chain::preview_window(*m->session->analysis, m->session->replan->plan, start, end);
    // The old plan's window of the new selection does not reach back as far
    // as the new plan's: the selection's own read does not hold its preview.
    const auto old_window = chain::preview_window(*mix().analysis, mix().replan->plan, start, end);
    ASSERT_GT(old_window.first, from);
    EXPECT_EQ(m->region_reads, 3u) << "the apply's, the selection's, and the selection's under the new plan";
    EXPECT_TRUE(m->session->loaded->covers(from, to));
    EXPECT_EQ(m->session->selection, (std::pair{start, end}));
    EXPECT_TRUE(m->session->loaded->covers(start, end));
    EXPECT_EQ(m->applies, 1u);
  }
  const auto preview = render_preview(*f.app.state);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  EXPECT_EQ(header_of(*preview).start, start);
  EXPECT_EQ(header_of(*preview).frames, end - start);
}

// The session gone before the store while the generation stands: the
// track keeps its new master, the call answers "no file".
TEST(ApplyStale, TheSessionDroppedBeforeTheStoreKeepsTheTracksUpdate) {
  FocusApp f(focused(Held::whole));
  const std::uint64_t generation = f.model()->load_generation;
  const ApplySeam seam([&](ApplyPoint point) {
    if (point == ApplyPoint::storing) f.model()->session.reset();
  });
  const auto answer = apply_controls(f.app, loudness(1));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "no file");
  const ModelGuard m = f.model();
  EXPECT_EQ(m->load_generation, generation);
  EXPECT_EQ(m->tracks[0].controls, loudness(1));
  EXPECT_FALSE(m->tracks[0].master_wave.has_value()) << "the old master is dropped, and no new one follows";
  EXPECT_EQ(m->applies, 0u);
  EXPECT_EQ(m->error, "no file");
  EXPECT_FALSE(m->applying);
}

}  // namespace
}  // namespace tarvik::app::test_apply
