#include "vexlo/app/standin_commands.hpp"

#include "vexlo/app/app.hpp"
#include "vexlo/app/command_table.hpp"

namespace vexlo::app {

void register_standin_commands(CommandTable& t) {
    // No folder search in this build: nothing is offered and the search is
    // over at once; the user chooses a folder by hand.
    t.handle("suggest_folders", [](Invocation& inv) {
        inv.app.emit("suggestions-done", "null");
        return Reply::value("[]");
    });
}

}  // namespace vexlo::app
