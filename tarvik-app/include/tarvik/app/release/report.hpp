#pragma once
// The plain-text report delivered beside the masters of a release of two or
// more tracks: the release's texts, one table row per track with its measured
// loudness, the loudest-to-quietest spread, and each track's delivered files
// and skipped deliveries. UTF-8, every line ended by a single LF.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::app::release {

// One exported track of a release, as the report and the closing sentence
// see it. Absent measurements print "—".
struct TrackOutcome {
  std::optional<double> lufs;            // integrated loudness of the master, LUFS
  std::optional<double> true_peak_dbtp;  // highest true peak of the delivered files (else the master's), dBTP
  std::optional<double> lra;             // loudness range of the master, LU
  std::string name;                      // the caller's name for the track; not printed
  std::vector<std::string> delivered;    // the export's lines of what was delivered
  std::vector<std::string> skipped;      // the export's lines of what was not delivered
  std::optional<std::string> title;      // as written into the track's tags
  std::optional<std::string> artist;
  std::optional<std::string> isrc;
  std::uint64_t number = 0;  // position in the list, from 1
  double seconds = 0.0;      // duration of the exported master, s
  bool reached = false;      // the master reached its target loudness
};

// The release's cover as the report names it.
struct CoverInfo {
  std::string name;  // file name written into the release folder, else the chosen file's name
  std::string kind;  // "PNG", "JPEG", or "image" when neither
  std::uint32_t width = 0;   // pixels; 0 when the kind is not recognised
  std::uint32_t height = 0;  // pixels; 0 when the kind is not recognised
};

// The release's texts, as entered (trimmed where they are printed).
struct ReleaseInfo {
  std::string album_artist;
  std::string album;
  std::string year;
  std::string label;
  std::string catalogue;
  std::string genre;
  std::optional<CoverInfo> cover;
};

// The report's text; absent for fewer than two outcomes. Cannot fail.
std::optional<std::string> release_report(const ReleaseInfo& release, std::span<const TrackOutcome> outcomes);

// The report's file name for the release base `base`: "{base} report.txt".
std::string release_report_name(std::string_view base);

}  // namespace tarvik::app::release
