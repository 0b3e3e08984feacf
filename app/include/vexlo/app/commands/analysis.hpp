// Rows of the analysis service: its status, pausing, retrying and options.
#pragma once

// One row per line, as the table reads best.
// clang-format off

#include "vexlo/app/commands/declare.hpp"
#include "vexlo/app/commands/type_names.hpp"

namespace vexlo::app::commands {

using analysis_commands = CommandList<
    Command<"analysis_retry", Sync, void, State>,
    Command<"analysis_set_paused", Sync, void, State, Arg<"paused", Bool>>,
    Command<"analysis_status", Sync, ::vexlo::analysis::AnalysisStatus, State>,
    Command<"get_analysis_options", Sync, ::vexlo::analysis::AnalysisOptions, State>,
    Command<"set_analysis_options", Sync, void, State, Arg<"tags", Bool>, Arg<"faces", Bool>>>;

namespace analysis {
template <Name N>
using In = CommandIn<CommandNamed<analysis_commands, N>>;
}

}  // namespace vexlo::app::commands
// clang-format on
