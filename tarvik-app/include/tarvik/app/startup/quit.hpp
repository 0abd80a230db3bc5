#pragma once
// Quitting asks first whenever work would be lost: masters being made or an
// export being written. One quit dialog at a time; the self-test can switch
// the dialog off and count the questions.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/shell/app.hpp"

namespace tarvik::app::startup {

// True while a quit dialog is open (exchanged atomically: one dialog).
inline std::atomic<bool> QUIT_ASKING{false};
// How many quit questions were asked, shown or not.
inline std::atomic<std::uint32_t> QUIT_DIALOGS{0};
// Set by the self-test around its quit probes: no dialog is shown, and the
// system's quit is held even with nothing running.
inline std::atomic<bool> QUIT_PROBE{false};

// The quit dialog's title.
inline constexpr std::string_view quit_title = "Quit Halvane?";
// What a standing quit question says once the work it asked about has ended.
inline constexpr std::string_view nothing_running_words = "Nothing is running any more. Quit Halvane now?";

// The question to put before quitting, none when nothing would be lost, of
// the model as it stands (the caller holds its lock).
std::optional<std::string> quit_question_of(const model::Model& model);
// The same, taking the model's lock briefly: the caller must not hold it.
std::optional<std::string> quit_question_now(const model::AppHandle& handle);
// The same for the application's handle (its managed AppHandle).
std::optional<std::string> quit_question_now(const shell::App& app);

// Nothing would be lost: logs and exits with 0. Otherwise asks in a dialog
// ("Quit" exits with 0, anything else keeps going), unless one is open. The
// dialog's words follow the work while it stands; it waits for its answer.
void ask_before_quit(const shell::App& app);

}  // namespace tarvik::app::startup
