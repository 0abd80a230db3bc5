#pragma once
// The window application without a window of app_fixture.hpp for the export
// tests: generated 44.1 kHz tracks made into masters through the window's own
// make, a chosen folder, and the export's helpers: its commands, a request,
// a small cover and a folder's listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bytes.hpp"
#include "app_fixture.hpp"
#include "scoped_env.hpp"
#include "tarvik/app/commands/export_release.hpp"
#include "tarvik/app/commands/make.hpp"
#include "tarvik/app/commands/scan.hpp"

namespace tarvik::app::test_export {

using namespace std::chrono_literals;
using commands::export_release;
using commands::show_exported_folder;
using test_app::Clock;
using test_app::Event;

inline constexpr auto deadline = 120s;  // far beyond a make and an export of a few 5-second tracks on a loaded machine
inline constexpr double track_rate = 44100.0;
inline constexpr double track_seconds = 5.0;

inline core::Result<void> no_focus(const model::AppHandle&, std::size_t) { return {}; }

struct ExportFixture : test_app::AppFixture {
  test::ScopedEnv autotest{"TARVIK_AUTOTEST", nullptr};
  std::filesystem::path out;  // the chosen folder

  explicit ExportFixture(std::size_t tracks, const char* at_a_time = "2")
      : AppFixture(tracks, {track_rate, track_seconds, 21}, at_a_time, deadline) {
    out = dir.path / "out";
    std::filesystem::create_directories(out);
    model::Model model = model_of_tracks();
    model::Model::renumber_bases(model.tracks);
    open(std::move(model));
    commands::set_focus_track_at(&no_focus);
  }
  ~ExportFixture() {
    EXPECT_TRUE(workers_ended()) << "a worker of this model is still running";
    commands::set_focus_track_at(nullptr);
    commands::set_clear_staging_for_tests({});
  }

  model::ModelGuard model() const { return lock(*app.state); }

  // Makes every master and waits for the release level.
  bool make() {
    if (!commands::make_release(app)) return false;
    return wait_until([](const model::Model& m) { return !m.making && !m.scanning && m.release_level; }) && workers_ended();
  }
  // Waits for the export's end: its "export-done" and every worker gone.
  bool export_ended() {
    const auto until = Clock::now() + deadline;
    while (events("export-done").empty() && Clock::now() < until) std::this_thread::sleep_for(5ms);
    return !events("export-done").empty() && workers_ended();
  }
  nlohmann::json done() {
    const auto all = events("export-done");
    return all.empty() ? nlohmann::json() : all.back().payload;
  }
  void clear_events() {
    std::scoped_lock hold(recording->mutex);
    recording->events.clear();
  }
};

// An export request for the folder `dir`.
inline model::ExportJson request(const std::filesystem::path& dir, std::vector<std::string> rows,
                          std::vector<std::string> containers, bool mp3 = false, bool overwrite = false) {
  return model::ExportJson{dir.string(), std::move(rows), std::move(containers), mp3, overwrite};
}

// A 64-byte cover: a PNG signature and a 4 × 3 header, zeros after.
inline std::vector<std::uint8_t> png_bytes() {
  std::vector<std::uint8_t> b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                 0,    0,    0,    4,    0,    0,    0,    3,    8, 2, 0, 0, 0};
  b.resize(64, 0);
  return b;
}

using tarvik::test::write_bytes;

// The names in a folder, sorted.
inline std::vector<std::string> listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarvik::app::test_export
