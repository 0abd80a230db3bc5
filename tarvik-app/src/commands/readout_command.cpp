#include "tarvik/app/commands/readout_command.hpp"

#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/readout/readout_json.hpp"

namespace tarvik::app::commands {

namespace {

Outcome readout_row(const model::AppHandle& app, const calls::Args&) {
  // The cover's bytes go in from the text kept with them, not encoded again.
  return Output{JsonText{readout::readout_json(readout::readout(*app.state))}};
}

}  // namespace

std::span<const Command> readout_commands() {
  static const Command rows[] = {
      {"readout", Runs::main, readout_row},
  };
  return rows;
}

}  // namespace tarvik::app::commands
