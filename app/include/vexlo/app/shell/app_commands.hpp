// Registration of the application-level commands (effort, build information,
// viewer window, quitting, developer tools) and of the few commands of other
// modules whose answer is fixed.
#pragma once

#include <cstdint>
#include <string>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/json_write.hpp"

namespace vexlo::app {

class CommandTable;
struct AppState;

// The build_info reply: the commit the program was built from, and whether
// the tree had changes.
struct BuildInfo {
    std::string commit;
    bool modified = false;
};
VEXLO_RECORD(BuildInfo, "BuildInfo", commit, modified)

// This program's build information; its one source is written at build time,
// so a new commit recompiles that file alone.
BuildInfo build_info();

// Sets the effort level (values above 4 count as 4), stores it as
// "work.effort" and logs it.
core::Status set_effort(const AppState& state, std::uint8_t level);

void register_app_commands(CommandTable& table);

}  // namespace vexlo::app
