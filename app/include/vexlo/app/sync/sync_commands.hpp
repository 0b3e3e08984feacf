// The sync-folder commands (the folder, its subfolder, the folders feeding
// it, and the copy run with its stop and status).
#pragma once

namespace vexlo::app {

class CommandTable;

void register_sync_commands(CommandTable& table);

}  // namespace vexlo::app
