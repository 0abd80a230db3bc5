#pragma once
// The readout as the pages get it: pushed as the event "readout" after every
// change of the model, numbered by `seq`, and pulled with the `readout`
// command; and the busy status, a sentence with the instant it was set, kept
// moving on the pages by the "ticker" worker.
//
// None of these may be called while the caller holds the model's lock: each
// takes it itself (the lock is not re-entrant). No event is sent and no
// thread is started while it is held.
#include <chrono>
#include <string_view>

#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/readout/readout.hpp"

namespace tarvik::app::readout {

// How long the ticker sleeps between two looks at the busy sentence.
inline constexpr std::chrono::milliseconds ticker_period{200};

// A test seam: the period of every ticker's next sleeps (`ticker_period`
// unless a test changed it), so that a test can race the ticker's look at
// the sentence thousands of times.
void set_ticker_period_for_tests(std::chrono::microseconds period);

// Raises the model's readout counter, builds the readout under the lock with
// `seq` the raised count, and sends its JSON text as "readout" through the
// handle's sink after the lock is released. A failed send is dropped: the
// next readout carries the whole picture again.
void emit_readout(const model::AppHandle& app);

// The `readout` command: the current readout, `seq` the count of readouts
// sent so far. Raises nothing and sends nothing.
Readout readout(model::AppState& state);

// Stores `sentence` as the busy sentence with the current monotonic instant
// (replacing a sentence already set, whose clock restarts), sends a readout,
// and starts the "ticker" worker unless one runs. Returns the instant stored,
// which tells this sentence from any set later (see `clear_own_busy`).
model::Instant set_busy(const model::AppHandle& app, std::string_view sentence);

// Removes the busy sentence and sends a readout; a running ticker ends after
// one more readout.
void clear_busy(const model::AppHandle& app);

// Removes the busy sentence only while it is still the one `set_busy`
// stored at `since`, so that work never clears a newer job's sentence; sends
// a readout either way.
void clear_own_busy(const model::AppHandle& app, model::Instant since);

}  // namespace tarvik::app::readout
