#pragma once
// The product as people and the system know it: its name, its version and
// the identifier its files are kept under. No window dependency, so that the
// model and the command-line modes can name the product too.
#include <string_view>

namespace tarvik::app::model::product {

inline constexpr std::string_view name = "Halvane";
inline constexpr std::string_view version = "1.0.0";
inline constexpr std::string_view identifier = "app.halvane.desktop";
// The name a Linux desktop knows the application by: its desktop entry
// ("{}.desktop"), its AppStream component and its themed icon.
inline constexpr std::string_view desktop_id = "app.halvane.Halvane";

}  // namespace tarvik::app::model::product
