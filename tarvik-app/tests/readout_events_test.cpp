// The readout as an event: numbered readouts, the `readout` command, the busy
// sentence and the ticker that keeps the busy clock moving. Every wait is on
// the recording sink or the model with a generous deadline; none relies on a
// sleep being exact. The threaded suites also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fault_seams.hpp"
#include "scoped_env.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/readout/readout_json.hpp"

namespace tarvik::app {
using model::AppHandle;
using model::AppState;
using model::CoverBytes;
using model::ModelGuard;
using model::expect_unlocked;
using model::lock;
using model::make_handle;
using readout::Readout;
using readout::clear_busy;
using readout::emit_readout;
using readout::set_busy;
using readout::set_ticker_period_for_tests;
using readout::ticker_period;
namespace {

using namespace std::chrono_literals;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using Clock = std::chrono::steady_clock;

constexpr auto deadline = 20s;  // far beyond any wait below on a loaded machine

// What the sink received: the readouts in arrival order, parsed.
struct Recording {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<nlohmann::json> readouts;
  std::vector<std::string> other_events;

  std::size_t count() {
    std::scoped_lock hold(mutex);
    return readouts.size();
  }
  std::vector<nlohmann::json> copy() {
    std::scoped_lock hold(mutex);
    return readouts;
  }
  // Waits until at least `n` readouts arrived; false at the deadline.
  bool wait_for(std::size_t n) {
    std::unique_lock hold(mutex);
    return arrived.wait_for(hold, deadline, [&] { return readouts.size() >= n; });
  }
};

// A fresh model behind a handle whose sink records every event and fails the
// process at once if the model's lock is held by the sending thread.
struct Fixture {
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  AppHandle app;

  Fixture() {
    auto state = std::make_shared<AppState>();
    const AppState* watched = state.get();  // the handle keeps it alive while the sink runs
    app = make_handle(std::move(state), [rec = recording, watched](std::string_view event,
                                                                  std::string_view json) -> core::Result<void> {
      expect_unlocked(*watched);
      std::scoped_lock hold(rec->mutex);
      if (event == "readout") {
        rec->readouts.push_back(nlohmann::json::parse(json));
      } else {
        rec->other_events.emplace_back(event);
      }
      rec->arrived.notify_all();
      return {};
    });
  }
  // Every worker of this model has ended: nothing but this fixture holds its
  // state. The fixture's destructor checks it too, so that no ticker of one
  // test is left running into the next.
  bool workers_ended() const {
    const auto until = Clock::now() + deadline;
    while (app.state.use_count() > 1 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    return app.state.use_count() == 1;
  }
  ~Fixture() { EXPECT_TRUE(workers_ended()) << "a ticker is still running"; }

  bool ticker_running() { return lock(*app.state)->ticker_running; }
};

std::uint64_t seq_of(const nlohmann::json& readout) { return readout.at("seq").get<std::uint64_t>(); }

TEST(ReadoutSeq, EventsAreNumberedAndTheCommandNeitherRaisesNorSends) {
  Fixture f;
  EXPECT_EQ(readout::readout(*f.app.state).seq, 0u);  // before any event
  emit_readout(f.app);
  ASSERT_EQ(f.recording->count(), 1u);
  EXPECT_EQ(seq_of(f.recording->copy()[0]), 1u);
  emit_readout(f.app);
  emit_readout(f.app);
  EXPECT_EQ(readout::readout(*f.app.state).seq, 3u);
  EXPECT_EQ(readout::readout(*f.app.state).seq, 3u);
  EXPECT_EQ(f.recording->count(), 3u);  // the command sent nothing
  emit_readout(f.app);
  const auto readouts = f.recording->copy();
  ASSERT_EQ(readouts.size(), 4u);
  EXPECT_EQ(seq_of(readouts[3]), 4u);
  EXPECT_TRUE(f.recording->other_events.empty());
  // The event is the whole readout: every key, as the command returns it.
  EXPECT_EQ(readouts[3].size(), 131u);
}

TEST(ReadoutSeq, TheEventSaysTheCoversSizeTheCommandCarriesItsBytes) {
  Fixture f;
  lock(*f.app.state)->metadata.cover = CoverBytes(std::vector<std::uint8_t>(3000, 7));
  emit_readout(f.app);
  ASSERT_EQ(f.recording->count(), 1u);
  const auto event = f.recording->copy()[0];
  EXPECT_EQ(event.at("metadata").at("cover"), nlohmann::json::array());
  EXPECT_EQ(event.at("cover_bytes"), 3000u);
  const auto command = nlohmann::json::parse(readout::readout_json(readout::readout(*f.app.state)));
  EXPECT_EQ(command.at("metadata").at("cover").size(), 3000u);
  EXPECT_EQ(command.at("metadata").at("cover")[0], 7);
  EXPECT_EQ(command.at("cover_bytes"), 3000u);
  EXPECT_EQ(lock(*f.app.state)->metadata.cover.size(), 3000u) << "the model keeps the cover";
}

TEST(ReadoutSeq, EightThreadsEmittingAtOnceSendEveryNumberOnce) {
  Fixture f;
  constexpr int threads = 8, each = 150;
  std::atomic<int> ready{0};
  {
    std::vector<std::jthread> senders;
    for (int t = 0; t < threads; ++t)
      senders.emplace_back([&] {
        // All start together, so that the lock is contended.
        ready.fetch_add(1);
        while (ready.load() < threads) std::this_thread::yield();
        for (int i = 0; i < each; ++i) emit_readout(f.app);
      });
  }
  std::vector<std::uint64_t> seqs;
  for (const auto& r : f.recording->copy()) seqs.push_back(seq_of(r));
  std::ranges::sort(seqs);
  std::vector<std::uint64_t> expected(threads * each);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
  EXPECT_EQ(seqs, expected);
  EXPECT_EQ(readout::readout(*f.app.state).seq, std::uint64_t(threads * each));
}

TEST(ReadoutSeq, AFailedSendIsDroppedAndTheCountStillRises) {
  for (const bool with_sink : {true, false}) {
    auto state = std::make_shared<AppState>();
    const AppHandle app = with_sink ? make_handle(state, [](std::string_view, std::string_view) -> core::Result<void> {
      return core::fail("the window is gone");
    })
                                    : AppHandle{state, nullptr, std::nullopt};
    emit_readout(app);
    emit_readout(app);
    EXPECT_EQ(readout::readout(*state).seq, 2u) << with_sink;
  }
}

TEST(BusyTicker, SetBusyTwiceStartsOneTickerAndTheSecondSentenceAndClockWin) {
  Fixture f;
  set_busy(f.app, "reading the file");
  ASSERT_TRUE(f.ticker_running());
  const long holders = f.app.state.use_count();  // this fixture and the ticker
  ASSERT_GT(holders, 1);
  const auto before_second = Clock::now();
  set_busy(f.app, "making the master");
  EXPECT_EQ(f.app.state.use_count(), holders);  // no second ticker
  {
    ModelGuard m = lock(*f.app.state);
    ASSERT_TRUE(m->busy);
    EXPECT_EQ(m->busy->first, "making the master");
    EXPECT_GE(m->busy->second, before_second);  // the clock restarted
  }
  const Readout r = readout::readout(*f.app.state);
  EXPECT_TRUE(r.busy);
  EXPECT_EQ(r.busy_what, "making the master");
  const auto readouts = f.recording->copy();
  ASSERT_GE(readouts.size(), 2u);
  EXPECT_EQ(readouts[0].at("busy_what"), "reading the file");
  EXPECT_EQ(readouts[1].at("busy_what"), "making the master");
  clear_busy(f.app);
  ASSERT_TRUE(f.workers_ended());
  EXPECT_FALSE(f.ticker_running());
  // One ticker: exactly one readout after the clearing one.
  const auto after = f.recording->copy();
  std::size_t idle = 0;
  for (const auto& r : after) idle += r.at("busy") == false;
  EXPECT_EQ(idle, 2u);  // clear_busy's and the ticker's last
}

TEST(BusyTicker, SetThenClearSendsTwoReadoutsThenOneFromTheTickerWhichEnds) {
  Fixture f;
  const auto start = Clock::now();
  set_busy(f.app, "exporting");
  clear_busy(f.app);
  const auto calls = Clock::now() - start;
  EXPECT_EQ(f.recording->count(), 2u);  // the calls' own, sent before they return
  ASSERT_TRUE(f.recording->wait_for(3));
  ASSERT_TRUE(f.workers_ended());
  EXPECT_FALSE(f.ticker_running());
  const auto readouts = f.recording->copy();
  if (calls < ticker_period) {  // the ticker cannot have looked in between
    ASSERT_EQ(readouts.size(), 3u);
  }
  EXPECT_EQ(readouts.front().at("busy"), true);
  EXPECT_EQ(readouts.back().at("busy"), false);
  EXPECT_EQ(seq_of(readouts.back()), readouts.size());
}

TEST(BusyTicker, ASentenceHeldOneSecondGetsThreeToSixTickerReadouts) {
  Fixture f;
  const auto start = Clock::now();
  set_busy(f.app, "choosing the release level");
  std::this_thread::sleep_for(1s);
  clear_busy(f.app);
  const double held_s = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(f.workers_ended());
  const std::size_t from_ticker = f.recording->count() - 2;
  EXPECT_GE(from_ticker, 3u);
  // Each tick follows a full period of sleep, plus one last after the clear;
  // a slow machine only stretches the hold.
  EXPECT_LE(from_ticker, std::max<std::size_t>(6, std::size_t(held_s / 0.2) + 1)) << held_s;
  if (held_s < 1.2) {
    EXPECT_LE(from_ticker, 6u);
  }
  // The busy clock moves on the pages: the ticker's readouts carry growing
  // seconds while the sentence is set.
  double last = -1.0;
  for (const auto& r : f.recording->copy()) {
    if (r.at("busy") == false) continue;
    EXPECT_GE(r.at("busy_seconds").get<double>(), last);
    last = r.at("busy_seconds").get<double>();
  }
  EXPECT_GE(last, 0.4);
}

TEST(BusyTicker, TheTickerKeepsTheStateAliveAfterItsCallerLetGo) {
  std::weak_ptr<AppState> state;
  auto recording = std::make_shared<Recording>();
  {
    Fixture f;
    recording = f.recording;
    state = f.app.state;
    set_busy(f.app, "reading the file");
    clear_busy(f.app);
    AppHandle gone = std::move(f.app);  // the fixture's destructor has nothing to wait for
    f.app = AppHandle{std::make_shared<AppState>(), nullptr, std::nullopt};
  }
  // The ticker still holds the model and sends its last readout through it.
  EXPECT_TRUE(recording->wait_for(3));
  const auto until = Clock::now() + deadline;
  while (!state.expired() && Clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(state.expired());
}

TEST(BusyTicker, APanickedTickerClearsItsFlagAndTheNextSetBusyStartsAnother) {
  Fixture f;
  {
    const test::ScopedEnv env("TARVIK_PANIC_THREAD", "ticker");
    CaptureStderr();
    set_busy(f.app, "making the masters");
    ASSERT_TRUE(f.recording->wait_for(2));
    ASSERT_TRUE(f.workers_ended());
    EXPECT_EQ(GetCapturedStderr(),
              "[thread] the ticker worker panicked: TARVIK_PANIC_THREAD=ticker: this worker panicked on purpose; its "
              "state is cleared\n");
  }
  EXPECT_FALSE(f.ticker_running());
  EXPECT_EQ(f.recording->count(), 2u);  // set_busy's and the handler's one
  EXPECT_EQ(f.recording->copy()[1].at("busy"), true);  // the sentence stays

  set_busy(f.app, "making the masters");
  EXPECT_TRUE(f.ticker_running());
  ASSERT_TRUE(f.recording->wait_for(4));  // a tick from the new ticker
  clear_busy(f.app);
  ASSERT_TRUE(f.workers_ended());
  EXPECT_FALSE(f.ticker_running());
}

TEST(BusyTicker, ATickerThatCannotStartLeavesNoStuckFlag) {
  Fixture f;
  CaptureStderr();
  {
    const test::ThreadsCannotStart no_threads;
    ASSERT_TRUE(no_threads.ok());
    set_busy(f.app, "reading the file");
  }
  const std::string log = GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("[thread] the ticker worker panicked: failed to spawn thread: ")) << log;
  EXPECT_TRUE(log.ends_with("; its state is cleared\n")) << log;
  EXPECT_EQ(std::ranges::count(log, '\n'), 1);
  EXPECT_FALSE(f.ticker_running());
  EXPECT_EQ(f.recording->count(), 2u);  // set_busy's, then the clean-up's
  // The next set_busy tries again, and this time the ticker runs.
  set_busy(f.app, "reading the file");
  EXPECT_TRUE(f.ticker_running());
  ASSERT_TRUE(f.recording->wait_for(4));
  clear_busy(f.app);
  ASSERT_TRUE(f.workers_ended());
  EXPECT_FALSE(f.ticker_running());
}

// The busy clock never stops while a sentence is set: the flag that says a
// ticker runs is set whenever a sentence is, whatever order clear_busy,
// set_busy and the ticker's look at the sentence take.
//
// The ticker looks every 50 µs here instead of every 200 ms, so that its
// look races the calls thousands of times too.
struct FastTicker {
  FastTicker() { set_ticker_period_for_tests(50us); }
  ~FastTicker() { set_ticker_period_for_tests(ticker_period); }
};

TEST(BusyRace, ClearAndSetRacedNeverLeaveASentenceWithoutATicker) {
  Fixture f;
  const FastTicker fast;
  constexpr int rounds = 2000;
  std::atomic<bool> racing{true};
  std::atomic<int> violations{0}, looks{0};
  {
    std::jthread checker([&] {
      while (racing.load()) {
        {
          ModelGuard m = lock(*f.app.state);
          if (m->busy && !m->ticker_running) violations.fetch_add(1);
        }
        looks.fetch_add(1);
        std::this_thread::yield();
      }
    });
    {
      std::jthread setter([&] {
        for (int i = 0; i < rounds; ++i) set_busy(f.app, "round " + std::to_string(i));
      });
      std::jthread clearer([&] {
        for (int i = 0; i < rounds; ++i) clear_busy(f.app);
      });
    }
    racing = false;
  }
  EXPECT_EQ(violations.load(), 0);
  EXPECT_GT(looks.load(), 0);
  // The tickers did take part: readouts beyond the calls' own.
  EXPECT_GT(f.recording->count(), std::size_t(2 * rounds));
  // Whatever the race left, a sentence set now is ticked, and clearing it
  // ends the ticker.
  set_busy(f.app, "after the race");
  const std::size_t sent = f.recording->count();
  ASSERT_TRUE(f.recording->wait_for(sent + 1));  // a readout nobody but the ticker sends
  clear_busy(f.app);
  ASSERT_TRUE(f.workers_ended());
  EXPECT_FALSE(f.ticker_running());
  EXPECT_FALSE(lock(*f.app.state)->busy);
}

// The Part's own race, one round after another: the sentence cleared, then
// set again at a moment that moves across the ticker's look at it. After each
// set, whether the ticker that was running saw it or ended just before, a
// ticker runs while the sentence stays.
TEST(BusyRace, ASentenceSetAsTheTickerLooksIsAlwaysTicked) {
  Fixture f;
  const FastTicker fast;
  constexpr int rounds = 2000;
  int unticked = 0;
  for (int i = 0; i < rounds; ++i) {
    clear_busy(f.app);
    const auto until = Clock::now() + std::chrono::microseconds(i % 10 * 10);
    while (Clock::now() < until) std::this_thread::yield();
    set_busy(f.app, "round " + std::to_string(i));
    // Give a ticker that saw no sentence the time to end.
    const auto settle = Clock::now() + 200us;
    while (Clock::now() < settle) std::this_thread::yield();
    ModelGuard m = lock(*f.app.state);
    if (m->busy && !m->ticker_running) ++unticked;
  }
  EXPECT_EQ(unticked, 0);
  clear_busy(f.app);
  ASSERT_TRUE(f.workers_ended());
  EXPECT_FALSE(f.ticker_running());
}

}  // namespace
}  // namespace tarvik::app
