// Registration of the application-level commands (effort, build information,
// viewer window, quitting, developer tools) and of the few commands of other
// modules whose answer is fixed.
#pragma once

namespace vexlo::app {

class CommandTable;

void register_app_commands(CommandTable& table);

}  // namespace vexlo::app
