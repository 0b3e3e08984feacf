// The commands of the creations: saving created pictures, collages, edits
// and saved video frames.
#pragma once

namespace vexlo::app {

class CommandTable;

void register_creation_commands(CommandTable& table);

}  // namespace vexlo::app
