#pragma once
// Records exchanged with the pages that the model and the release planning
// hold. Plain values; their JSON forms live with the other payload writers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::app {

// The release's metadata as the person entered it (untrimmed) and its cover.
struct MetadataJson {
  std::string album;
  std::string album_artist;
  std::string year;
  std::string genre;
  std::string label;
  std::string catalogue;
  std::string cover_name;            // the cover file's name
  std::string cover_mime;            // "image/jpeg" or "image/png"; empty without a cover
  std::vector<std::uint8_t> cover;   // the whole image; empty without a cover
};

// How long the steps of the last apply of the controls took, seconds.
struct ReleaseJson {
  double replan_s = 0.0;
  double read_s = 0.0;
  double refine_s = 0.0;
  double render_s = 0.0;
  double preview_s = 0.0;
  double pack_s = 0.0;
  double total_s = 0.0;
};

// What an export of the release would write and skip.
struct PlannedExport {
  std::vector<std::string> names;    // every file, track by track, then the cover and the report
  std::vector<std::string> skipped;  // every delivery not written, in words
};

// The payload of "export-progress": one step of one track's export.
struct ExportProgress {
  std::string kind;                // "stage", "cover", "file" or "track"
  std::string stage;               // the step in words
  std::optional<std::string> row;  // always absent
  std::uint64_t index = 0;
  std::uint64_t total = 0;
  std::string name;
  bool done = false;
};

}  // namespace tarvik::app
