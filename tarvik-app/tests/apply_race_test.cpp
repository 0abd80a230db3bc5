// Applies on several threads at once, and raced with the commands that share
// the focused session: previews, selections and focus changes. Run under
// ThreadSanitizer by scripts/test.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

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
using model::Model;
using model::ModelGuard;
namespace {

// Two applies started together: one runs, the other is refused at once
// while the first is held at its seam; the first then answers its bytes.
TEST(ApplyRace, TwoAtOnceOneRunsOneIsRefused) {
  FocusApp f(focused(Held::whole));
  std::mutex mutex;
  std::condition_variable changed;
  bool refused = false;
  const ApplySeam seam([&](ApplyPoint point) {
    if (point != ApplyPoint::replanned) return;
    std::unique_lock hold(mutex);
    if (!changed.wait_for(hold, test_focus::deadline, [&] { return refused; }))
      throw std::runtime_error("the second apply never answered");
  });
  std::atomic<int> ready{0};
  std::vector<core::Result<std::vector<std::uint8_t>>> answers(2, core::fail(""));
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      answers[i] = apply_controls(f.app, loudness(1));
      if (!answers[i]) {
        const std::scoped_lock hold(mutex);
        refused = true;
        changed.notify_all();
      }
    });
  }
  for (auto& t : threads) t.join();
  const int ok = static_cast<int>(answers[0].has_value()) + static_cast<int>(answers[1].has_value());
  ASSERT_EQ(ok, 1);
  const auto& no = answers[0] ? answers[1] : answers[0];
  EXPECT_EQ(no.error(), "an apply is already running");
  const ModelGuard m = f.model();
  EXPECT_EQ(m->applies, 1u);
  EXPECT_FALSE(m->applying);
  EXPECT_FALSE(m->error.has_value()) << "a refusal sets no error";
}

// Applies while other threads render previews, move the selection and move
// the focus between the two tracks: every answer is the bytes or one of the
// apply's own sentences, and the model ends settled and unmarked.
TEST(ApplyRace, AppliesRacedWithPreviewsSelectionsAndFocusChanges) {
  Model model = focused(Held::selection);
  model.release_level = mix().base.lufs_i;
  FocusApp f(std::move(model));
  const std::set<std::string> allowed = {
      "an apply is already running", "no track is focused", "no file", "no master yet",
      "the track changed while the controls were applied",
      "the track changed while the controls were applied; nothing was kept"};
  std::atomic<bool> stop{false};
  std::atomic<int> bytes{0};
  std::mutex mutex;
  std::vector<std::string> unexpected;

  std::vector<std::thread> others;
  others.emplace_back([&] {
    while (!stop.load()) {
      (void)render_preview(*f.app.state);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  others.emplace_back([&] {
    std::uint64_t seq = 0;
    while (!stop.load()) {
      const std::uint64_t from = (seq % 4) * 4 * 44100;
      (void)set_selection(f.app, from, from + 2 * 44100, ++seq);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  others.emplace_back([&] {
    for (std::uint64_t i = 0; !stop.load(); ++i) {
      (void)focus_track_at(f.app, i % 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
  });
  std::vector<std::thread> appliers;
  for (int k = 0; k < 2; ++k) {
    appliers.emplace_back([&, k] {
      for (int i = 0; i < 3; ++i) {
        const auto answer = apply_controls(f.app, loudness(0.5 * (i + k)));
        if (answer) {
          ++bytes;
        } else if (!allowed.contains(answer.error())) {
          const std::scoped_lock hold(mutex);
          unexpected.push_back(answer.error());
        }
      }
    });
  }
  for (auto& t : appliers) t.join();
  stop = true;
  for (auto& t : others) t.join();

  for (const std::string& e : unexpected) ADD_FAILURE() << "unexpected answer: " << e;
  EXPECT_TRUE(f.settled());
  const ModelGuard m = f.model();
  EXPECT_FALSE(m->applying);
  EXPECT_TRUE(!m->busy || m->busy->first != "applying the controls");
  std::printf("%d of 6 applies answered bytes\n", bytes.load());
}

}  // namespace
}  // namespace tarvik::app::test_apply
