// The structured search commands: find_prepare, find_run, find_cancel,
// find_more, find_show, find_people and find_places.
#pragma once

namespace vexlo::app {

class CommandTable;

void register_find_commands(CommandTable& table);

}  // namespace vexlo::app
