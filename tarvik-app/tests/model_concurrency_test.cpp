// Many threads locking, changing and reading the one model, as the commands,
// workers and readout builds do. Run under ThreadSanitizer by the CI script.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tarvik/app/model/model.hpp"

namespace tarvik::app {
using model::AppState;
using model::Model;
using model::ModelGuard;
using model::TrackEntry;
using model::lock;
using model::take_model;
namespace {

TEST(ConcurrencyModel, ManyThreadsLockChangeAndRead) {
  AppState state;
  constexpr int writers = 4, readers = 4, rounds = 200;
  std::vector<std::jthread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&state, w] {
      for (int r = 0; r < rounds; ++r) {
        ModelGuard m = lock(state);
        // A list change as the add command makes it: a track, new names,
        // a raised scan generation; now and then the masters discarded.
        m->tracks.emplace_back("/w" + std::to_string(w) + "/t" + std::to_string(r) + ".wav");
        Model::renumber_bases(m->tracks);
        ++m->scan_generation;
        if (r % 50 == 0) m->discard_masters();
      }
    });
  }
  for (int r = 0; r < readers; ++r) {
    threads.emplace_back([&state] {
      std::size_t last = 0;
      for (int i = 0; i < rounds; ++i) {
        ModelGuard m = lock(state);
        const model::flow::Gate gate = m->gate();
        // Every read sees whole changes: the count only growing, every base
        // named.
        EXPECT_EQ(gate.tracks, m->tracks.size());
        EXPECT_EQ(gate.without_master, m->tracks.size());
        EXPECT_GE(gate.tracks, last);
        last = gate.tracks;
        for (const TrackEntry& t : m->tracks) EXPECT_FALSE(t.export_base.empty());
      }
    });
  }
  threads.clear();
  auto model = take_model(std::move(state));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->tracks.size(), std::size_t(writers * rounds));
  EXPECT_EQ(model->scan_generation, std::uint64_t(writers * rounds + writers * (rounds / 50)));
  EXPECT_EQ(model->load_generation, std::uint64_t(writers * (rounds / 50)));
}

TEST(ConcurrencyModel, AThreadThatFaultsWhileHoldingTheLockDoesNotStopTheOthers) {
  AppState state;
  {
    std::jthread faulty([&state] {
      try {
        ModelGuard m = lock(state);
        m->error = "left half done";
        throw std::runtime_error("fault");
      } catch (const std::runtime_error&) {
      }
    });
  }
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&state] {
      for (int i = 0; i < 100; ++i) ++lock(state)->readout_seq;
    });
  threads.clear();
  ModelGuard m = lock(state);
  EXPECT_EQ(m->readout_seq, 400u);
  EXPECT_EQ(m->error, "left half done");
  EXPECT_TRUE(state.poisoned());
}

}  // namespace
}  // namespace tarvik::app
