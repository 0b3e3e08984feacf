// The user's picks: picking one item, a list or a whole view, clearing, and
// reading them back. The four changes are undoable actions.
#include "library_common.hpp"
#include "vexlo/app/command_table.hpp"

namespace vexlo::app::library {

void register_pick_commands(CommandTable& t) {
    t.handle("pick_ids", [](Invocation& inv) { return answer(db_of(inv).pick_ids()); });
    t.handle("pick_video_count", [](Invocation& inv) { return answer(db_of(inv).pick_video_count()); });
    t.handle("list_picked", [](Invocation& inv) { return answer(db_of(inv).list_picked()); });
    t.handle("list_picked_ids", [](Invocation& inv) { return answer(db_of(inv).list_picked_ids()); });
}

}  // namespace vexlo::app::library
