// The place command: place_for, a readable place for a position.
#pragma once

namespace vexlo::app {

class CommandTable;

void register_place_commands(CommandTable& table);

}  // namespace vexlo::app
