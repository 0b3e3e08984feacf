// The people commands: the lists and counters of the people view, the faces
// of a photo, suggestions, every people edit (each one undoable action), the
// split of a group and an explicit regrouping. The edits that give faces a
// person regroup and announce the people status before they reply.
#pragma once

namespace vexlo::app {

class CommandTable;

void register_people_commands(CommandTable& table);

}  // namespace vexlo::app
