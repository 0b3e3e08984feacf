// Undo and redo of the user's changes, and the labels of the next steps. The
// journal announces every step itself ("undo-event", through the listener the
// set-up installs); these commands only answer.
#include "library_common.hpp"
#include "vexlo/app/command_table.hpp"
#include "vexlo/index/undo.hpp"

namespace vexlo::app {

core::Status undo(const index::Db& db) {
    // The event went to the listener already; nothing to undo is a success.
    auto r = db.undo();
    if (!r) return core::fail(r.error());
    return {};
}

core::Status redo(const index::Db& db) {
    auto r = db.redo();
    if (!r) return core::fail(r.error());
    return {};
}

namespace library {

void register_undo_commands(CommandTable& t) {
    t.handle("undo", db_failure_on_throw([](Invocation& inv) { return answer(undo(db_of(inv))); }));
    t.handle("redo", db_failure_on_throw([](Invocation& inv) { return answer(redo(db_of(inv))); }));
    t.handle("undo_state",
             [](Invocation& inv) { return Reply::value(index::undo::to_json_text(db_of(inv).undo_state())); });
}

}  // namespace library
}  // namespace vexlo::app
