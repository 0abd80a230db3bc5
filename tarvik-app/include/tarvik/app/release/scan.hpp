#pragma once
// The release level scan: finds the album level at which every track of a
// release lands within 1.0 dB of the others, walking down from the level the
// person asked for in steps of 0.1 dB (at most 3.0 dB down). Pure
// computation over each track's `Landings`; it never renders audio.
//
// Levels and landings are in LUFS, spreads and offsets in dB.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::app::release {

// Where one track lands at one album level.
struct Landing {
  double value = 0.0;        // LUFS the track's master is predicted to reach
  bool provisional = false;  // the re-plan behind the prediction is provisional
};

// One implementation per track. Called through a shared, read-only
// reference; the same level asked twice must give the same answer, and a
// call may only read data nobody changes during a scan.
class Landings {
 public:
  virtual ~Landings() = default;
  // Where the track lands when its target loudness is `level` (LUFS);
  // absent when the track cannot be planned at that level.
  virtual std::optional<Landing> landing(double level) const = 0;
  // The value (LUFS) of `landing(level)`; absent when that is absent.
  std::optional<double> predict(double level) const;
};

// A track's landings remembered level by level for one scan and the
// predictions that follow it: the scan asks the asked level again when no
// level holds, and the chosen level is asked once more for each track's
// predicted landing. As the same level gives the same answer, each distinct
// level (compared bit for bit) reaches `track` once. One per scan, and used by
// one thread at a time: its memory is not locked (a scan on several threads
// fills each track's memory on one thread and reads it only after that
// thread's share of the level is done).
class Remembered final : public Landings {
 public:
  explicit Remembered(const Landings& track) : track_(track) {}
  std::optional<Landing> landing(double level) const override;

 private:
  const Landings& track_;
  mutable std::vector<std::pair<double, std::optional<Landing>>> known_;  // at most 32 levels
};

// One track as the scan sees it. `landings` is borrowed for the scan.
struct ScanTrack {
  const Landings& landings;
  double offset = 0.0;  // dB added to the album level when this track is asked

  // The value (LUFS) of the track's landing at level + offset; absent when the
  // track cannot be planned there.
  std::optional<double> predict(double level) const;
};

// The outcome of a scan: a plain value.
struct Scan {
  std::optional<double> spread;  // dB, loudest minus quietest present landing
  std::optional<double> mean;    // LUFS, mean of the present landings; absent when none
  double level = 0.0;            // LUFS, the album level this describes
  std::size_t off = 0;           // present landings more than 0.3 dB from `level`
  std::size_t missing = 0;       // tracks without a landing at `level`
  std::size_t provisional = 0;   // present landings flagged provisional
  double asked = 0.0;            // LUFS, the level the scan was asked for
  bool at_first = false;         // the asked level itself held
  bool failed = false;           // no tried level held; then `level` == `asked`

  // `sentence` of asked, level and mean; moved when they differ by more than
  // 0.05 dB.
  std::string sentence() const;
};

// Largest spread (dB) at which a level holds.
inline constexpr double max_spread_db = 1.0;
// Number of levels tried, 0.1 dB apart, downwards from the asked one.
inline constexpr int levels_tried = 31;

// Every track asked at level + offset, in list order. Fills spread, mean,
// level, off, missing and provisional; asked, at_first and failed are left
// for the caller.
Scan evaluate(std::span<const ScanTrack> tracks, double level);

// The first of asked + i × (−0.1), i = 0 … 30, at which no track is missing
// and the spread is at most 1.0 dB. When none holds (also for an empty
// list), the evaluation at the asked level with `failed` set.
Scan scan_release_target(std::span<const ScanTrack> tracks, double asked);
// The same, calling `before_level(level)` before each level is evaluated, so
// that a caller can have every track's landing there worked out beforehand
// (on several threads) and remembered; the evaluation itself stays in list
// order.
Scan scan_release_target(std::span<const ScanTrack> tracks, double asked,
                         const std::function<void(double level)>& before_level);

// Largest minus smallest value; absent for an empty list or when any value
// is not finite.
std::optional<double> spread(std::span<const double> values);

// The scan's outcome in words, for the release panel and the command line.
std::string sentence(double asked, double level, std::optional<double> mean, bool moved, bool failed);

}  // namespace tarvik::app::release
