// How many tracks the model's make and export run at a time, and the busy
// sentence while the masters are made.
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "tarvik/app/engine/memory_need.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/runtime/pinned_jobs.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::model {

using core::text::format;

namespace {

unsigned clamp_unsigned(std::uint64_t n) {
  return static_cast<unsigned>(std::min<std::uint64_t>(n, std::numeric_limits<unsigned>::max()));
}

std::string_view plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// How many tracks the size of the list's largest fit at once in the memory
// the system can give now, by the same estimate that refuses a track too
// large to fit alone.
unsigned tracks_that_fit_now(const std::vector<TrackEntry>& tracks) {
  std::optional<std::uint64_t> largest;
  for (const TrackEntry& track : tracks)
    if (track.memory_need) largest = std::max(largest.value_or(0), *track.memory_need);
  return engine::tracks_that_fit(engine::free_memory_bytes(), largest);
}

}  // namespace

std::size_t Model::workers() const {
  const unsigned n = runtime::workers_for(jobs.has_value(), clamp_unsigned(jobs.value_or(0)),
                                          clamp_unsigned(tracks.size()), runtime::available_cores(),
                                          runtime::installed_memory_bytes().value_or(0));
  // A count the person pinned is theirs; the machine's own count also keeps
  // to the memory free.
  if (jobs) return n;
  return std::min(n, tracks_that_fit_now(tracks));
}

std::string Model::workers_words() const {
  const unsigned cores = runtime::available_cores();
  const std::uint64_t memory = runtime::installed_memory_bytes().value_or(0);
  const std::size_t n = workers();
  const unsigned fit = tracks_that_fit_now(tracks);
  const unsigned rule = std::min(runtime::parallel_workers(cores, memory), fit);
  std::string words;
  if (const auto pin = runtime::pinned_jobs()) {
    words = format("{} track{} at a time (TARVIK_JOBS={}; the machine's rule would say {})", n, plural(n), *pin, rule);
  } else if (jobs) {
    words = format("{} track{} at a time (your setting; the machine's rule would say {})", n, plural(n), rule);
  } else {
    words = format("{} track{} at a time ({}% of {} cores: {}; memory allows {})", n, plural(n), 30, cores,
                   runtime::workers_by_cores(cores), std::min(runtime::workers_by_memory(memory), fit));
  }
  const std::uint64_t asked = jobs.value_or(rule);
  if (n < asked) {
    words.pop_back();
    words += format("; the list has {} track{})", tracks.size(), plural(tracks.size()));
  }
  return words;
}

std::string Model::running_sentence() const {
  std::vector<std::size_t> running;
  for (std::size_t i = 0; i < tracks.size(); ++i)
    if (is_running(tracks[i].state)) running.push_back(i);
  if (running.empty()) return "every track made — finishing";
  if (running.size() == 1) {
    const TrackEntry& track = tracks[running[0]];
    if (track.state == TrackState::reading && track.stage)
      return format("track {} of {}: {}", running[0] + 1, tracks.size(), *track.stage);
    return format("track {} of {}", running[0] + 1, tracks.size());
  }
  return format("{} of {} tracks running", running.size(), tracks.size());
}

}  // namespace tarvik::app::model
