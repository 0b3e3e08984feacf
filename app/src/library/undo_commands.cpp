// Undo and redo of the user's changes, and the labels of the next steps. The
// journal announces every step itself ("undo-event", through the listener the
// set-up installs); these commands only answer.
#include "library_common.hpp"
#include "vexlo/index/undo/undo.hpp"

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
    t.on(db_failure_on_throw([](const In<"undo">& in) { return undo(db_of(in)); }));
    t.on(db_failure_on_throw([](const In<"redo">& in) { return redo(db_of(in)); }));
    t.on([](const In<"undo_state">& in) { return db_of(in).undo_state(); });
}

}  // namespace library
}  // namespace vexlo::app
