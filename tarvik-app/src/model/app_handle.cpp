/*
 * Builds the handle that joins the shared state, the event sink and the settings folder, and sends
 * events through that sink.
 */
#include "tarvik/app/model/app_handle.hpp"

#include <cstdlib>

#include "tarvik/app/model/product.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::model {

core::Result<void> AppHandle::emit(std::string_view event, std::string_view json) const {
  // Both the pointer and the function behind it can be empty; either case gives an error, not a
  // call into nothing.
  if (!sink || !*sink) return core::fail(core::text::format("there is no window to send {} to", event));
  return (*sink)(event, json);
}

// An empty variable counts as unset. With HOME=/home/u the result is /home/u/.config/ and the
// identifier; nothing is created or looked up on disk.
std::optional<std::filesystem::path> config_folder(std::string_view identifier) {
  // A relative XDG_CONFIG_HOME is to be ignored, as the XDG rules say.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    std::filesystem::path base(xdg);
    if (base.is_absolute()) return base / identifier;
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".config" / identifier;
  }
  return std::nullopt;
}

AppHandle make_handle(std::shared_ptr<AppState> state, EventSink sink) {
  return AppHandle{std::move(state), std::make_shared<const EventSink>(std::move(sink)),
                   config_folder(model::product::identifier)};
}

}  // namespace tarvik::app::model
