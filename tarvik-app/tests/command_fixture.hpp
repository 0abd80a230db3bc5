#pragma once
// A model behind a handle whose sink records every readout, for the tests of
// the window's command bodies and rows; and the small files they add.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bytes.hpp"
#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/commands/command.hpp"
#include "tarvik/app/model/app_handle.hpp"

namespace tarvik::app::test_commands {

struct Recording {
  std::mutex mutex;
  std::vector<nlohmann::json> readouts;
  std::vector<std::string> other_events;
};

struct CommandFixture {
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  model::AppHandle app;

  explicit CommandFixture(model::Model model = model::Model()) {
    auto state = std::make_shared<model::AppState>(std::move(model));
    const model::AppState* watched = state.get();
    app = make_handle(std::move(state), [rec = recording, watched](std::string_view event,
                                                                  std::string_view json) -> core::Result<void> {
      expect_unlocked(*watched);  // no event is sent under the model's lock
      std::scoped_lock hold(rec->mutex);
      if (event == "readout") rec->readouts.push_back(nlohmann::json::parse(json));
      else rec->other_events.emplace_back(event);
      return {};
    });
  }

  model::ModelGuard model() const { return lock(*app.state); }
  std::size_t readouts() const {
    std::scoped_lock hold(recording->mutex);
    return recording->readouts.size();
  }
  nlohmann::json last() const {
    std::scoped_lock hold(recording->mutex);
    return recording->readouts.empty() ? nlohmann::json() : recording->readouts.back();
  }
  // A row's run over a JSON payload, as the dispatcher calls it.
  commands::Outcome call(std::span<const commands::Command> rows, std::string_view name,
                         const nlohmann::json& payload) const {
    for (const commands::Command& row : rows) {
      if (row.name == name) {
        const calls::Payload carried = payload;
        return row.run(app, calls::Args(row.name, carried));
      }
    }
    ADD_FAILURE() << "no row " << name;
    return std::unexpected(std::string("no row"));
  }
};

// Small files of each kind a person may offer.
using tarvik::test::write_bytes;
inline void write_wav(const std::filesystem::path& path, double seconds = 0.1, std::uint64_t seed = 1) {
  test::write_float_wav(path, test::music_like(48000, seconds, 0.3, seed));
}

}  // namespace tarvik::app::test_commands
