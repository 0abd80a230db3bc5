#include "tarvik/app/release/track_outcome.hpp"

#include <utility>

namespace tarvik::app::release {

release::TrackOutcome track_outcome(std::uint64_t number, std::string name, const io::tags::Tags& tags,
                                    const engine::ExportReport& report) {
  release::TrackOutcome outcome;
  outcome.lufs = report.lufs;
  // What the person will measure in the files, not in the master before
  // its conversions.
  outcome.true_peak_dbtp = report.delivered_peak_dbtp ? report.delivered_peak_dbtp : report.true_peak_dbtp;
  outcome.lra = report.lra;
  outcome.name = std::move(name);
  outcome.delivered = report.delivered;
  outcome.skipped = report.skipped;
  outcome.title = tags.title;
  outcome.artist = tags.artist;
  outcome.isrc = tags.isrc;
  outcome.number = number;
  outcome.seconds = report.seconds;
  outcome.reached = report.reached;
  return outcome;
}

}  // namespace tarvik::app::release
