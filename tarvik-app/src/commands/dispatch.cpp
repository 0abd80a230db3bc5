#include "tarvik/app/commands/dispatch.hpp"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "tarvik/app/commands/apply.hpp"
#include "tarvik/app/commands/export_release.hpp"
#include "tarvik/app/commands/focus.hpp"
#include "tarvik/app/commands/make.hpp"
#include "tarvik/app/commands/pool.hpp"
#include "tarvik/app/commands/preview_commands.hpp"
#include "tarvik/app/commands/readout_command.hpp"
#include "tarvik/app/commands/release_data.hpp"
#include "tarvik/app/commands/release_plan.hpp"
#include "tarvik/app/commands/settings_commands.hpp"
#include "tarvik/app/commands/target_commands.hpp"
#include "tarvik/app/commands/track_list.hpp"
#include "tarvik/app/runtime/guard.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

namespace {

// Each topic's rows, in one list.
std::vector<Command> join_topics() {
  std::vector<Command> table;
  for (const std::span<const Command> topic : {track_list_commands(), release_data_commands(), target_commands(),
                                                preview_commands(), make_commands(), readout_commands(),
                                                settings_commands(), release_plan_commands(),
                                                focus_commands(), export_commands(), apply_commands()})
    table.insert(table.end(), topic.begin(), topic.end());
  return table;
}

// The row's binding and body, its fault turned into the call's refusal.
Outcome run_row(const Command& row, const model::AppHandle& app, const calls::Payload& payload) {
  try {
    return row.run(app, calls::Args(row.name, payload));
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    const std::string sentence =
        core::text::format("the command {} failed: {}", row.name, runtime::guard::panic_words(std::current_exception()));
    runtime::log_line("[command] " + sentence);
    return std::unexpected(sentence);
  }
}

void answer(calls::Reply& reply, Outcome outcome) {
  if (!outcome) {
    // A refusal that echoes an argument echoes it as text: the shell sends
    // the sentence as JSON, which cannot carry invalid UTF-8.
    reply.refuse(core::utf8_lossy(outcome.error()));
    return;
  }
  std::visit(
      [&reply](auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) reply.json("null");
        else if constexpr (std::is_same_v<T, JsonText>) reply.json(std::move(value.text));
        else reply.bytes(std::move(value));
      },
      *outcome);
}

}  // namespace

std::span<const Command> command_table() {
  static const std::vector<Command> table = join_topics();
  return table;
}

const Command* find_command(std::span<const Command> table, std::string_view name) {
  for (const Command& row : table)
    if (row.name == name) return &row;
  return nullptr;
}

bool dispatch(const model::AppHandle& app, calls::Invoke& call, std::span<const Command> table) {
  const Command* row = find_command(table, call.command);
  if (!row) return false;
  if (row->runs == Runs::main) {
    answer(call.reply, run_row(*row, app, call.payload));
    return true;
  }
  // The call moves to a pool thread: its payload, its reply and a copy of the
  // handle. The row is part of a table that lives as long as the process.
  struct Moved {
    model::AppHandle app;
    const Command* row;
    calls::Payload payload;
    calls::Reply reply;
  };
  auto moved = std::make_shared<Moved>(Moved{app, row, std::move(call.payload), std::move(call.reply)});
  const std::optional<std::string> refused = run_on_pool([moved] {
    answer(moved->reply, run_row(*moved->row, moved->app, moved->payload));
  });
  if (refused) {
    const std::string sentence = core::text::format("the command {} could not start: {}", row->name, *refused);
    runtime::log_line("[command] " + sentence);
    moved->reply.refuse(sentence);
  }
  return true;
}

}  // namespace tarvik::app::commands
