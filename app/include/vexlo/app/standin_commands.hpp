// The commands the page asks at every start whose services are stand-ins in
// this build (the folder search): each answers what its
// service reports while it is off, so a start shows no failure.
#pragma once

namespace vexlo::app {

class CommandTable;

void register_standin_commands(CommandTable& table);

}  // namespace vexlo::app
