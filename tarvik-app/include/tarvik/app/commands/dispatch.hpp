#pragma once
// The command dispatcher: every page call of every window passes through it.
// It finds the command's row by its exact name, and either runs the row on
// the main thread (answering when the body returns) or hands the call to the
// command pool (answering from there) and returns at once. It holds no state,
// never takes the model's lock, sends nothing and logs only a caught fault.
#include <span>

#include "tarvik/app/calls/invoke.hpp"
#include "tarvik/app/commands/command.hpp"
#include "tarvik/app/model/app_handle.hpp"

namespace tarvik::app::commands {

// Every command of the window, joined from each topic's rows.
std::span<const Command> command_table();

// The row named exactly `name` (case-sensitive, whole name); null when none.
const Command* find_command(std::span<const Command> table, std::string_view name);

// Takes the call (true: the reply is then answered exactly once, now or from
// the pool) or declines a name that is no command (false: the call, its
// payload and its reply untouched; the shell refuses it). A body that throws
// is answered "the command {} failed: {}" and logged once; an asynchronous
// call whose thread cannot start is answered "the command {} could not start:
// {}".
bool dispatch(const model::AppHandle& app, calls::Invoke& call, std::span<const Command> table);
inline bool dispatch(const model::AppHandle& app, calls::Invoke& call) { return dispatch(app, call, command_table()); }

}  // namespace tarvik::app::commands
