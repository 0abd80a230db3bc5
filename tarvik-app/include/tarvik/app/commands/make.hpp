#pragma once
// Making the masters from the window: `make_release` resets every track and
// starts the worker "make", which reads the reference when one is still to
// be read, analyses the tracks on the track pool (`analyse_queue`), chooses
// the release level (`scan_now`) and focuses the first track; `stop_release`
// asks the pool to take no further track.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <variant>

#include "tarvik/app/commands/command.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/model/payload.hpp"
#include "tarvik/core/chain/target.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::commands {

// Columns per channel of a "track_peaks" waveform.
inline constexpr std::size_t track_peaks_columns = 600;

// A chosen reference still to be read: the make reads it first and composes
// the base target from it.
struct ReferenceToRead {
  std::filesystem::path path;
};
// Where the worker "make" starts: the release's base target, or the
// reference to read first.
using MakeStart = std::variant<core::chain::Target, ReferenceToRead>;

// Resets every track to queued (nothing analysed, landed, exported or
// failed), sends a readout and starts the worker "make". Refused, with
// nothing changed, while the masters are made or an export writes (the
// busy sentence), without tracks or without a target.
core::Result<void> make_release(const model::AppHandle& app);

// Sets the stop request (also when no make runs; the next make clears it):
// no further track starts, those started finish. Sends a readout. The
// counts at that moment: tracks reading or analysing, tracks queued, masters
// made.
model::StopReading stop_release(const model::AppHandle& app);

// "make_release", "stop_release".
std::span<const Command> make_commands();

// The worker "make" on the calling thread (the work `make_release` starts;
// also for tests). Faults are not caught here.
void run_make(const model::AppHandle& app, const MakeStart& start);

// The worker "make"'s fault handler: making ends, every track still reading
// or analysing fails with "this track was not made: making the masters
// stopped on a bug in Halvane ({words})", and the error sentence becomes
// "making the masters stopped on a bug in Halvane ({words})". Sends a
// readout; must be called without holding the lock.
void make_stopped(const model::AppHandle& app, std::string_view words);

// ---- Focusing the first track at the end of a make ----
// The make focuses track 0 through this function once a level is chosen and
// the first track is made: `focus_track_at` unless a test sets another. Its
// result is ignored.
using FocusTrackAt = core::Result<void> (*)(const model::AppHandle& app, std::size_t index);
void set_focus_track_at(FocusTrackAt focus);

// Test seams, empty for none: `began` runs first on the make thread (after
// its activity has begun); `progress` at the start of every progress report,
// on the thread making it (a pool thread), without the lock.
struct MakeSeams {
  std::function<void()> began;
  std::function<void()> progress;
};
void set_make_seams_for_tests(MakeSeams seams);

}  // namespace tarvik::app::commands
