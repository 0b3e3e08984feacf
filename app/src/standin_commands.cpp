#include "vexlo/app/standin_commands.hpp"

#include "vexlo/app/app.hpp"
#include "vexlo/app/command_table.hpp"

namespace vexlo::app {

namespace {

// No finder runs: nothing counted, nothing found.
constexpr const char* kIdleDuplicates =
    R"({"done":0,"total":0,"groups":0,"extra_files":0,"extra_bytes":0,"hidden":0,"paused":false,"held":false})";

}  // namespace

void register_standin_commands(CommandTable& t) {
    t.handle("duplicate_status", [](Invocation&) { return Reply::value(kIdleDuplicates); });
    // No folder search in this build: nothing is offered and the search is
    // over at once; the user chooses a folder by hand.
    t.handle("suggest_folders", [](Invocation& inv) {
        inv.app.emit("suggestions-done", "null");
        return Reply::value("[]");
    });
}

}  // namespace vexlo::app
