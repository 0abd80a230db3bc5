#include "tarvik/app/readout/readout_events.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "tarvik/app/runtime/guard.hpp"
#include "tarvik/app/readout/readout_json.hpp"

namespace tarvik::app::readout {

namespace {

std::atomic<std::int64_t> period_us{std::chrono::microseconds(ticker_period).count()};

// The ticker's clean-up after a panic, and after a thread that could not be
// started (`spawn_guarded` then runs it on the caller's thread): the flag is
// cleared so that the next `set_busy` starts a ticker again.
void ticker_stopped(const model::AppHandle& app) {
  model::lock(*app.state)->ticker_running = false;
  emit_readout(app);
}

// Sends a readout every period while a busy sentence is set. Testing the
// sentence and clearing the flag in one hold of the lock is what lets
// `set_busy` rely on the flag: a sentence set at any moment is either seen
// here or starts a new ticker.
void run_ticker(const model::AppHandle& app) {
  runtime::guard::inject("ticker");
  for (;;) {
    std::this_thread::sleep_for(std::chrono::microseconds(period_us.load(std::memory_order_relaxed)));
    bool busy = false;
    {
      model::ModelGuard model = lock(*app.state);
      busy = model->busy.has_value();
      if (!busy) model->ticker_running = false;
    }
    emit_readout(app);
    if (!busy) return;
  }
}

void start_ticker(const model::AppHandle& app) {
  runtime::spawn_guarded(
      app, "ticker", [app] { run_ticker(app); },
      [](const model::AppHandle& handle, const std::string&) { ticker_stopped(handle); });
}

}  // namespace

void set_ticker_period_for_tests(std::chrono::microseconds period) {
  period_us.store(period.count(), std::memory_order_relaxed);
}

void emit_readout(const model::AppHandle& app) {
  model::expect_unlocked(*app.state);
  Readout built = [&] {
    model::ModelGuard model = lock(*app.state);
    ++model->readout_seq;
    Readout r = build_readout(*model);
    r.seq = model->readout_seq;
    return r;
  }();
  // No page reads the cover's bytes, and a cover near its 20 MiB limit is
  // about 70 MB of text: sent with every event (five a second while busy) it
  // kept each readout from being drawn for most of a second. The event says
  // their count (`cover_bytes`); the `readout` command still carries them.
  built.metadata.cover = model::CoverBytes{};
  // Serialised and sent without the lock.
  const std::string text = readout::readout_json(built);
  (void)app.emit("readout", text);
}

Readout readout(model::AppState& state) {
  expect_unlocked(state);
  model::ModelGuard model = lock(state);
  Readout r = build_readout(*model);
  r.seq = model->readout_seq;
  return r;
}

model::Instant set_busy(const model::AppHandle& app, std::string_view sentence) {
  model::expect_unlocked(*app.state);
  bool start = false;
  const model::Instant now = std::chrono::steady_clock::now();
  {
    model::ModelGuard model = lock(*app.state);
    model->busy.emplace(std::string(sentence), now);
    start = !model->ticker_running;
    model->ticker_running = true;
  }
  emit_readout(app);
  if (start) start_ticker(app);
  return now;
}

void clear_busy(const model::AppHandle& app) {
  model::expect_unlocked(*app.state);
  model::lock(*app.state)->busy.reset();
  emit_readout(app);
}

void clear_own_busy(const model::AppHandle& app, model::Instant since) {
  model::expect_unlocked(*app.state);
  {
    model::ModelGuard model = lock(*app.state);
    if (model->busy && model->busy->second == since) model->busy.reset();
  }
  emit_readout(app);
}

}  // namespace tarvik::app::readout
