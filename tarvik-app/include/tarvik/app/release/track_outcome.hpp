#pragma once
// One exported track as the release report and the closing sentence see it.
#include <cstdint>
#include <string>

#include "tarvik/app/engine/export.hpp"
#include "tarvik/app/release/report.hpp"
#include "tarvik/io/tags.hpp"

namespace tarvik::app::release {

// The report's row of track `number` (from 1): the export's measurements,
// delivered and skipped lines, length and reached mark, and the title,
// artist and ISRC it was tagged with. Never fails.
release::TrackOutcome track_outcome(std::uint64_t number, std::string name, const io::tags::Tags& tags,
                                    const engine::ExportReport& report);

}  // namespace tarvik::app::release
