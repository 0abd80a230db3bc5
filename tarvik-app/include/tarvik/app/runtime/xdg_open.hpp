#pragma once
// Opening an address or a folder with the person's chosen program: the
// desktop's `xdg-open`, found on PATH.
#include <string>
#include <string_view>

#include "tarvik/core/error.hpp"

namespace tarvik::app::runtime {

// Starts `xdg-open target` and returns without waiting for it; the child is
// reaped by a thread of its own, so none is left as a zombie. Fails with the
// system's words when the tool cannot be started ("No such file or directory"
// when it is not on PATH).
core::Result<void> xdg_open(const std::string& target);

// `xdg_open` of a folder. When the tool is not on PATH it fails with
// `no_folder_opener`, which says what is missing rather than suggesting the
// folder is; other failures as `xdg_open`.
core::Result<void> xdg_open_folder(const std::string& folder);

inline constexpr std::string_view no_folder_opener = "no program to open folders was found (xdg-open is not installed)";

}  // namespace tarvik::app::runtime
