#pragma once
// The page's snapshots: the serialised copy of the main page that the page
// sends (tarvikSnapshot, ui/snapshot.js), checked and written under the
// self-test folder, and on request a picture of the main window as the
// screen shows it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tarvik/app/shell/app.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::selftest::snapshot {

// What a written snapshot holds: its state name, its file, the text's length
// in bytes, and its elements (occurrences of "data-tvs-i=").
struct SnapshotReading {
  std::string state;
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t elements = 0;
};

// `root`/snapshots/{state}.html.
std::filesystem::path snapshot_path(const std::filesystem::path& root, std::string_view state);

// Checks the state name (1 to 40 of a-z, 0-9 and "-", no "-" at either end:
// "{:?} is not a state name (lower-case letters, digits and hyphens, at most
// 40)"), the text ("the snapshot for {} is empty"; "the text for {} is not a
// snapshot: no data-tvs-viewport= on its root"), then writes it whole in
// place of any earlier one ("{}: {}" with the folder or file and the
// system's words).
core::Result<SnapshotReading> write_snapshot(const std::filesystem::path& root, std::string_view state,
                                             std::string_view html);

// The command: refused with "only the self-test writes a snapshot" unless
// TARVIK_AUTOTEST names a folder; writes the snapshot there and, when
// TARVIK_AUTOTEST_SHOTS is set, a picture of the main window as
// "{state}-{theme}.png" in that folder (theme "dark" when none). A picture
// that cannot be taken is one "[shots …]" line and never fails the command.
// Main thread.
core::Result<SnapshotReading> autotest_snapshot(const shell::App& app, std::string_view state, std::string_view html,
                                                std::optional<std::string> theme);

}  // namespace tarvik::app::selftest::snapshot
