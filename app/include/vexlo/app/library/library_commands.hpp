// The library commands: browsing through the view filter, filter switches and
// facet counts, hiding and privacy, picks, user tags, undo and redo, date rules
// and load progress. Each handler reads the library through the Db handle of
// AppState and keeps no state of its own; every change of library data runs
// inside Db::undoable with its label.
#pragma once

namespace vexlo::app {

class CommandTable;

void register_library_commands(CommandTable& table);

}  // namespace vexlo::app
