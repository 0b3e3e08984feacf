// The trips commands: trips away from home computed from the library, their
// routes, the suggested home, and the names users give to trips.
#pragma once

namespace vexlo::app {

class CommandTable;

void register_trip_commands(CommandTable& table);

}  // namespace vexlo::app
