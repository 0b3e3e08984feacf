// The whole command table: every subsystem's rows. Only the table itself and
// the contract generator include this; a feature includes its own subsystem's
// header.
#pragma once

#include "vexlo/app/commands/analysis.hpp"
#include "vexlo/app/commands/creations.hpp"
#include "vexlo/app/commands/duplicates.hpp"
#include "vexlo/app/commands/exports.hpp"
#include "vexlo/app/commands/imports.hpp"
#include "vexlo/app/commands/library.hpp"
#include "vexlo/app/commands/people.hpp"
#include "vexlo/app/commands/search.hpp"
#include "vexlo/app/commands/shell.hpp"
#include "vexlo/app/commands/slideshows.hpp"

namespace vexlo::app::commands {

using all_commands =
    JoinLists<shell_commands, library_commands, import_commands, analysis_commands, people_commands, search_commands,
              duplicate_commands, creation_commands, slideshow_commands, export_commands>::type;

}  // namespace vexlo::app::commands
