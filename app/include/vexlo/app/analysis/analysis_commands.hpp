// The analysis commands: the status of the search-model service, pausing and
// resuming all background analysis, retrying the model set-up, the two
// analysis switches; and the face-model service's status.
#pragma once

namespace vexlo::app {

class CommandTable;

void register_analysis_commands(CommandTable& table);

}  // namespace vexlo::app
