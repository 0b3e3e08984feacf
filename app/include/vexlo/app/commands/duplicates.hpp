// Rows of duplicates, bursts and live pairs.
#pragma once

// One row per line, as the table reads best.
// clang-format off

#include "vexlo/app/commands/declare.hpp"
#include "vexlo/app/commands/type_names.hpp"

namespace vexlo::app::commands {

using duplicate_commands = CommandList<
    Command<"duplicate_groups", Sync, List<core::DupGroup>, State, Opt<"withSynced", Bool>>,
    Command<"duplicate_status", Sync, core::DupStatus, State>,
    Command<"list_bursts", Async, List<app::BurstOut>, State>,
    Command<"live_clip", Sync, Maybe<core::Photo>, State, Arg<"photoId", Int>>,
    Command<"remove_duplicates", Sync, List<Int>, State, Arg<"ids", List<Int>>>,
    Command<"set_duplicate_keeper", Sync, void, State, Arg<"id", Int>>>;

namespace duplicates {
template <Name N>
using In = CommandIn<CommandNamed<duplicate_commands, N>>;
}

}  // namespace vexlo::app::commands
// clang-format on
