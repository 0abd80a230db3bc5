#pragma once
// The release level chosen over the model's analysed tracks, on the thread
// that asks (the make's) or on the worker "rescan": the inputs are copied
// under the lock, the scan runs without it, and its result is stored only
// when nothing that makes a scan stale has changed meanwhile; otherwise the
// scan is run again.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/model/release_scan.hpp"

namespace tarvik::app::commands {

// The busy sentence while the level is chosen.
inline constexpr std::string_view choosing_level_sentence = "choosing the release level";

// Stores a finished scan (the caller holds the lock): clears the scanning
// flag; then, with an outcome and `scan_generation` still `noted`, stores
// the release level, the level asked for, moved (more than 0.05 dB apart)
// and failed, and every listed track's predicted landing (absent ones
// clear it). A level other than the stored one clears every track's
// exported loudness and true peak (they belong to the level they were
// exported at). True when something was stored.
bool store_scan(model::Model& model, const std::optional<model::ScanOutcome>& outcome, std::uint64_t noted);

// A fault of the scan, after the guard's line: the scanning flag cleared,
// the busy sentence cleared when it still reads "choosing the release
// level", and the error "the release level could not be chosen: it stopped
// on a bug in Halvane ({words})". Takes the lock; sends nothing.
void scan_stopped(model::AppState& state, std::string_view words);

// Runs one scan for the model and stores its result, on this thread (under
// the worker guard "scan"); returns when it is stored or dropped. Returns at
// once while another scan runs or when no track is analysed. When the model
// moved on meanwhile, nothing is stored and the worker "rescan" runs the
// scan again. Sends a readout when the flag is set and when it is cleared.
// Must be called without holding the lock; the scanning flag is cleared on
// every way out, also when a fault escapes.
void scan_now(const model::AppHandle& app);

// Starts the worker "rescan": `scan_now` on its own thread.
void start_rescan(const model::AppHandle& app);

// A test seam: called by `scan_now` on its thread, without the lock, after
// the inputs are copied and before the scan runs (outside its guard); empty
// for none.
void set_scan_seam_for_tests(std::function<void(const model::AppHandle&)> seam);

}  // namespace tarvik::app::commands
