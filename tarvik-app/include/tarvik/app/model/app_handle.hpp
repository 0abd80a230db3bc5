#pragma once
// The running application as commands and workers hold it: a copyable value
// sharing the one AppState and the event sink, with the application's
// configuration folder. The window shell plugs its "send to every window" in
// as the sink; tests plug in a recording one.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "tarvik/app/model/model.hpp"
#include "tarvik/app/runtime/serial_worker.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::model {

// Sends one named event with its payload as compact JSON text to every
// window; nothing, or the sentence why it could not be sent.
using EventSink = std::function<core::Result<void>(std::string_view event, std::string_view json)>;

struct AppHandle {
  std::shared_ptr<AppState> state;
  std::shared_ptr<const EventSink> sink;
  // Where the application keeps its files; absent when no folder can be
  // resolved.
  std::optional<std::filesystem::path> config_dir;
  // The application's meter worker, shared by every copy of the handle and
  // by no other application; its thread starts with the first meter job.
  std::shared_ptr<runtime::SerialWorker> meter_worker = std::make_shared<runtime::SerialWorker>("meter");

  // The sink's answer; "there is no window to send {} to" without a sink.
  core::Result<void> emit(std::string_view event, std::string_view json) const;
};

// The configuration folder: $XDG_CONFIG_HOME (when set to an absolute path),
// else $HOME/.config (when HOME is set and not empty), joined with the
// application's identifier; absent when neither gives a folder.
std::optional<std::filesystem::path> config_folder(std::string_view identifier);

// A handle on `state` sending through `sink`, its configuration folder
// resolved now with the application's identifier.
AppHandle make_handle(std::shared_ptr<AppState> state, EventSink sink);

}  // namespace tarvik::app::model
