#include "tarvik/app/readout/readout_events.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "tarvik/app/runtime/guard.hpp"
#include "tarvik/app/readout/readout_json.hpp"

namespace tarvik::app {

namespace {

std::atomic<std::int64_t> period_us{std::chrono::microseconds(ticker_period).count()};

// The ticker's clean-up after a panic, and after a thread that could not be
// started (`spawn_guarded` then runs it on the caller's thread): the flag is
// cleared so that the next `set_busy` starts a ticker again.
void ticker_stopped(const AppHandle& app) {
  lock(*app.state)->ticker_running = false;
  emit_readout(app);
}

// Sends a readout every period while a busy sentence is set. Testing the
// sentence and clearing the flag in one hold of the lock is what lets
// `set_busy` rely on the flag: a sentence set at any moment is either seen
// here or starts a new ticker.
void run_ticker(const AppHandle& app) {
  guard::inject("ticker");
  for (;;) {
    std::this_thread::sleep_for(std::chrono::microseconds(period_us.load(std::memory_order_relaxed)));
    bool busy = false;
    {
      ModelGuard model = lock(*app.state);
      busy = model->busy.has_value();
      if (!busy) model->ticker_running = false;
    }
    emit_readout(app);
    if (!busy) return;
  }
}

void start_ticker(const AppHandle& app) {
  spawn_guarded(
      app, "ticker", [app] { run_ticker(app); },
      [](const AppHandle& handle, const std::string&) { ticker_stopped(handle); });
}

}  // namespace

void set_ticker_period_for_tests(std::chrono::microseconds period) {
  period_us.store(period.count(), std::memory_order_relaxed);
}

void emit_readout(const AppHandle& app) {
  expect_unlocked(*app.state);
  Readout built = [&] {
    ModelGuard model = lock(*app.state);
    ++model->readout_seq;
    Readout r = build_readout(*model);
    r.seq = model->readout_seq;
    return r;
  }();
  // No page reads the cover's bytes, and a cover near its 20 MiB limit is
  // about 70 MB of text: sent with every event (five a second while busy) it
  // kept each readout from being drawn for most of a second. The event says
  // their count (`cover_bytes`); the `readout` command still carries them.
  built.metadata.cover = CoverBytes{};
  // Serialised and sent without the lock.
  const std::string text = json::readout_json(built);
  (void)app.emit("readout", text);
}

Readout readout(AppState& state) {
  expect_unlocked(state);
  ModelGuard model = lock(state);
  Readout r = build_readout(*model);
  r.seq = model->readout_seq;
  return r;
}

Instant set_busy(const AppHandle& app, std::string_view sentence) {
  expect_unlocked(*app.state);
  bool start = false;
  const Instant now = std::chrono::steady_clock::now();
  {
    ModelGuard model = lock(*app.state);
    model->busy.emplace(std::string(sentence), now);
    start = !model->ticker_running;
    model->ticker_running = true;
  }
  emit_readout(app);
  if (start) start_ticker(app);
  return now;
}

void clear_busy(const AppHandle& app) {
  expect_unlocked(*app.state);
  lock(*app.state)->busy.reset();
  emit_readout(app);
}

void clear_own_busy(const AppHandle& app, Instant since) {
  expect_unlocked(*app.state);
  {
    ModelGuard model = lock(*app.state);
    if (model->busy && model->busy->second == since) model->busy.reset();
  }
  emit_readout(app);
}

}  // namespace tarvik::app
