// The search commands: the plain-language text search over the library's
// image vectors, whose hits become the "text" filter switch.
#pragma once

namespace vexlo::app {

class CommandTable;

void register_search_commands(CommandTable& table);

}  // namespace vexlo::app
