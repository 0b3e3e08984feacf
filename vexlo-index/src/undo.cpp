#include "vexlo/index/undo.hpp"

namespace vexlo::index::undo {

core::Result<std::shared_ptr<UndoShared>> install(sql::Connection& writer) {
    // The journal table exists from the first open on, so that the row capture
    // can be added without changing how the handle is opened.
    if (auto st = writer.exec(
            "CREATE TEMP TABLE IF NOT EXISTS undo_journal (seq INTEGER PRIMARY KEY AUTOINCREMENT, action INTEGER NOT "
            "NULL, tbl TEXT NOT NULL, okey TEXT, nkey TEXT, before TEXT, after TEXT); CREATE INDEX IF NOT EXISTS "
            "temp.undo_journal_action ON undo_journal(action);");
        !st) {
        return core::fail(st.error());
    }
    return std::make_shared<UndoShared>();
}

}  // namespace vexlo::index::undo
