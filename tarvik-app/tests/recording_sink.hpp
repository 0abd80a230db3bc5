#pragma once
// A handle on a given model whose sink records every event, parsed, and
// fails the test at once when the sending thread still holds the model's
// lock.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvik/app/model/app_handle.hpp"

namespace tarvik::test {

using app::model::AppHandle;
using app::model::AppState;
using app::model::Model;

struct Recording {
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> events;

  std::vector<nlohmann::json> readouts() {
    std::scoped_lock hold(mutex);
    std::vector<nlohmann::json> out;
    for (const auto& [name, payload] : events)
      if (name == "readout") out.push_back(payload);
    return out;
  }
  std::size_t count() {
    std::scoped_lock hold(mutex);
    return events.size();
  }
};

struct Recorded {
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  AppHandle app;

  explicit Recorded(Model model = Model()) {
    auto state = std::make_shared<AppState>(std::move(model));
    const AppState* watched = state.get();
    app = app::model::make_handle(std::move(state), [rec = recording, watched](std::string_view event,
                                                                  std::string_view json) -> core::Result<void> {
      app::model::expect_unlocked(*watched);
      std::scoped_lock hold(rec->mutex);
      rec->events.emplace_back(std::string(event), nlohmann::json::parse(json));
      return {};
    });
  }
};

}  // namespace tarvik::test
