// The commands of import and watching: library folders and their states,
// library scans, removable drives and the network rescan period.
#pragma once

namespace vexlo::app {

class CommandTable;

void register_import_commands(CommandTable& table);

}  // namespace vexlo::app
