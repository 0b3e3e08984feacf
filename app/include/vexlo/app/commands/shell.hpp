// Rows of the application shell: activity, effort, build information, the
// viewer window, quitting, developer tools and posters.
// Handlers: app/src/shell/app_commands.cpp.
#pragma once

// One row per line, as the table reads best.
// clang-format off

#include "vexlo/app/commands/declare.hpp"
#include "vexlo/app/commands/type_names.hpp"

namespace vexlo::app::commands {

using shell_commands = CommandList<
    Command<"activity_snapshot", Sync, core::Snapshot, State>,
    Command<"build_info", Sync, BuildInfo>,
    Command<"current_notices", Sync, List<Notice>, State>,
    Command<"data_folder_path", Sync, Text, AppHandle>,
    Command<"get_effort", Sync, U8>,
    Command<"is_debug_build", Sync, Bool>,
    Command<"open_data_folder", Sync, void, AppHandle>,
    Command<"open_viewer_window", AsyncWorker, void, AppHandle>,
    Command<"perf_report", Sync, core::perf::PerfReport>,
    Command<"perf_reset", Sync, void>,
    Command<"quit_app", Sync, void, AppHandle>,
    Command<"reset_library", Sync, void, AppHandle, State>,
    Command<"save_poster", Sync, void, State, Arg<"id", Int>, Arg<"bytes", Bytes>>,
    Command<"saver_hold", Sync, Bool>,
    Command<"set_effort", Sync, void, State, Arg<"level", U8>>>;

namespace shell {
template <Name N>
using In = CommandIn<CommandNamed<shell_commands, N>>;
}

}  // namespace vexlo::app::commands
// clang-format on
