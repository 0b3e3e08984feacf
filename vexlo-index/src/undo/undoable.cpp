// Undoable actions: keeping them on the stacks, and replaying their journal
// rows backwards (undo) or forwards (redo). The writer mutex, the stack mutex
// and the listener mutex are taken one at a time, never nested.

#include <algorithm>
#include <cstdio>

#include "storage/shared_queries.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/undo/undo.hpp"

namespace vexlo::index {

using undo::UndoEvent;

// Each call uses up an id, even if the change turns out to journal nothing, so two actions do not
// share journal rows.
std::int64_t Db::next_action() const {
    std::lock_guard lock(undo_->stack_mutex);
    return ++undo_->stack.next;
}

Status Db::run_undoable(const std::string& label, bool quiet, void (*run)(void*), void* change) const {
    // A call made inside another action joins it: its rows go under the outer id, its own label is
    // unused, and the outer call does the keeping.
    if (undo::current_actor()) {
        run(change);
        return {};
    }
    const std::int64_t id = next_action();
    {
        // The guard has to end before keep_action and take_back run. Otherwise the replay in
        // take_back would journal its own writes under the id it is undoing.
        auto actor = undo::ActorGuard::set(id);
        run(change);
    }
    auto kept = keep_action(id, label, quiet);
    if (!kept) take_back(id, label, kept.error());
    return kept;
}

undo::UndoState Db::undo_state() const { return undo_->state_of(); }

Result<std::optional<UndoEvent>> Db::undo() const { return step(true); }

Result<std::optional<UndoEvent>> Db::redo() const { return step(false); }

void Db::set_undo_listener(undo::Listener listener) const {
    std::lock_guard lock(undo_->listener_mutex);
    undo_->listener = std::move(listener);
}

// The listener runs with listener_mutex held, so it must not call undo, redo or set_undo_listener,
// which would need that mutex again on the same thread.
void Db::announce(const UndoEvent& event) const {
    std::lock_guard lock(undo_->listener_mutex);
    if (undo_->listener) undo_->listener(event);
}

// Takes the connection itself, so callers must have released both their own connection and
// stack_mutex. It stops at the first failure, with the earlier ids already deleted.
Status Db::forget_rows(const std::vector<std::int64_t>& ids) const {
    auto c = conn();
    for (const auto id : ids) {
        if (auto st = run(*c, "DELETE FROM temp.undo_journal WHERE action = ?1", id); !st) return st;
    }
    return {};
}

Status Db::keep_action(std::int64_t id, const std::string& label, bool quiet) const {
    std::int64_t rows = 0;
    std::vector<std::string> tables;
    {
        auto c = conn();
        auto n = first_row(query(*c, "SELECT COUNT(*) FROM temp.undo_journal WHERE action = ?1", id), col0);
        if (!n) return core::fail(n.error());
        rows = n->value_or(0);
        auto t = all_rows(query(*c, "SELECT DISTINCT tbl FROM temp.undo_journal WHERE action = ?1 ORDER BY tbl", id),
                          [](sql::Statement& st) { return st.text(0); });
        if (!t) return core::fail(t.error());
        tables = std::move(*t);
    }
    // Journal rows roll back together with the change that wrote them, so a change that was rolled
    // back, or altered nothing recorded, ends here and leaves the redo stack alone.
    if (rows == 0) return {};
    // An action with too many rows stays done but cannot be undone: its journal is deleted and no
    // event is sent.
    if (static_cast<std::uint64_t>(rows) > undo_->max_rows) return forget_rows({id});

    std::vector<std::int64_t> dropped;
    UndoEvent event{"done", label, !quiet, std::move(tables), {}};
    {
        std::lock_guard lock(undo_->stack_mutex);
        auto& s = undo_->stack;
        // A new action makes the redo entries unreachable, so their journal rows are dropped with
        // them.
        for (const auto& a : s.redo) dropped.push_back(a.id);
        s.redo.clear();
        s.undo.push_back({label, id});
        // One action is added per call, so removing the single oldest one is enough to get back to
        // the limit.
        if (s.undo.size() > undo::kMaxActions) {
            dropped.push_back(s.undo.front().id);
            s.undo.erase(s.undo.begin());
        }
        event.state = undo::state_of(s);
    }
    // Runs after the stack lock is released because it needs the writer. A failure here comes
    // after the push, which is why take_back also removes the stack entry.
    if (auto st = forget_rows(dropped); !st) return st;
    announce(event);
    return {};
}

namespace {

struct JournalRow {
    std::string tbl;
    std::optional<std::string> okey, nkey, before, after;
};

struct Touched {
    const undo::TableMeta* meta;
    std::vector<undo::Change> changes;
};

// Puts one journal row back (undo) or forward (redo), after proving that the
// row is still exactly as the action left it.
Status replay(sql::Connection& db, const undo::UndoShared& shared, const JournalRow& row, bool undo,
              std::vector<Touched>& touched) {
    const auto* meta = shared.table(row.tbl);
    if (!meta) return core::fail(sql::db_err("undo: " + row.tbl + " is not registered"));
    auto it = std::find_if(touched.begin(), touched.end(), [&](const Touched& t) { return t.meta == meta; });
    if (it == touched.end()) it = touched.insert(touched.end(), Touched{meta, {}});
    // Images are passed to the hook as journaled, so `before` means before the action even during
    // an undo.
    it->changes.push_back({row.before, row.after});

    // exp is the state the action left for this direction and tgt the state to reach. Undoing an
    // insert has exp from nkey and after, with no tgt; undoing a delete has only tgt.
    const auto& exp_key = undo ? row.nkey : row.okey;
    const auto& exp_img = undo ? row.after : row.before;
    const auto& tgt_key = undo ? row.okey : row.nkey;
    const auto& tgt_img = undo ? row.before : row.after;

    if (exp_img && exp_key) {
        auto now = undo::current(db, *meta, *exp_key);
        if (!now) return core::fail(now.error());
        if (!*now || **now != *exp_img) return core::fail(undo::changed(undo));
    }
    // When the row is to appear under another key, that key must be free, or a row created there
    // since would be in the way.
    if (tgt_img && tgt_key && (!exp_key || *exp_key != *tgt_key)) {
        auto now = undo::current(db, *meta, *tgt_key);
        if (!now) return core::fail(now.error());
        if (*now) return core::fail(undo::changed(undo));
    }
    if (tgt_img && tgt_key && exp_key && *exp_key == *tgt_key) return undo::update_row(db, *meta, *tgt_img, *tgt_key);
    // A changed key needs both steps, delete and then insert. An undone insert stops after the
    // delete, and an undone delete goes straight to the insert.
    if (exp_key) {
        if (auto st = undo::delete_row(db, *meta, *exp_key); !st) return st;
    }
    if (tgt_img) return undo::insert_row(db, *meta, *tgt_img);
    return {};
}

// Steps 2 to 5 of a step: the replay in one transaction; the touched tables in order of first touch.
Result<std::vector<std::string>> replay_action(sql::Connection& db, const undo::UndoShared& shared, std::int64_t id,
                                               bool undo) {
    // commit is reached only when each row and each hook has succeeded, so a row that has changed
    // since stops the whole action.
    auto tx = sql::Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    std::vector<JournalRow> rows;
    {
        // Order matters when one row changed twice. For A to B to C, undo first expects C and
        // writes B, which is then what the next journal row expects; redo runs the other way.
        auto st =
            query(db,
                  undo ? "SELECT tbl, okey, nkey, before, after FROM temp.undo_journal WHERE action = ?1 ORDER BY "
                         "seq DESC"
                       : "SELECT tbl, okey, nkey, before, after FROM temp.undo_journal WHERE action = ?1 ORDER BY "
                         "seq ASC",
                  id);
        if (!st) return core::fail(st.error());
        auto s = each_row(*st, [&] {
            rows.push_back({st->text(0), st->opt_text(1), st->opt_text(2), st->opt_text(3), st->opt_text(4)});
        });
        if (!s) return core::fail(s.error());
    }
    std::vector<Touched> touched;
    for (const auto& r : rows) {
        if (auto st = replay(db, shared, r, undo, touched); !st) return core::fail(st.error());
    }
    std::vector<std::string> names;
    for (const auto& t : touched) {
        if (t.meta->after) {
            // Runs once per table after all rows are back, inside the same transaction, so derived
            // data is committed together with the rows.
            if (auto st = t.meta->after(db, t.changes); !st) return core::fail(st.error());
        }
        names.push_back(t.meta->table);
    }
    if (auto st = tx->commit(); !st) return core::fail(st.error());
    return names;
}

}  // namespace

namespace {

// One line per failure: "[undo] {what} \"{label}\": {user message}".
void log_failure(const char* what, const std::string& label, const core::VexloError& error) {
    std::fprintf(stderr, "[undo] %s \"%s\": %s\n", what, label.c_str(), error.user_message().c_str());
}

}  // namespace

// Reverses a change that was made but could not be kept, so that no change stays without an undo
// entry. Failures are only logged, since the caller already returns the first error.
void Db::take_back(std::int64_t id, const std::string& label, const core::VexloError& why) const {
    log_failure("could not keep", label, why);
    {
        std::lock_guard lock(undo_->stack_mutex);
        std::erase_if(undo_->stack.undo, [id](const undo::Action& a) { return a.id == id; });
    }
    // The lambda gives the connection back before forget_rows asks for it again.
    auto undone = [&] {
        auto c = conn();
        return replay_action(*c, *undo_, id, true);
    }();
    if (!undone) log_failure("could not take back", label, undone.error());
    if (auto forgot = forget_rows({id}); !forgot) log_failure("could not drop the journal of", label, forgot.error());
    announce(UndoEvent{"failed", label, false, {}, undo_->state_of()});
}

// With A and B on the undo stack, undo pops B, replays it and pushes it on the redo stack. Its
// journal rows stay, since redo reads the same rows the other way.
Result<std::optional<UndoEvent>> Db::step(bool undo) const {
    undo::Action action;
    {
        std::lock_guard lock(undo_->stack_mutex);
        auto& from = undo ? undo_->stack.undo : undo_->stack.redo;
        // Having nothing to undo or redo is a success with an empty optional, not an error.
        if (from.empty()) return std::optional<UndoEvent>{};
        // The action leaves its stack before the replay, so a second caller cannot pick the same
        // one, and after a failure it is not put back.
        action = std::move(from.back());
        from.pop_back();
    }
    Result<std::vector<std::string>> tables = [&] {
        auto c = conn();
        return replay_action(*c, *undo_, action.id, undo);
    }();
    if (!tables) {
        // The action is dropped either way; rows that stay behind only take memory.
        if (auto forgot = forget_rows({action.id}); !forgot)
            log_failure("could not drop the journal of", action.label, forgot.error());
        announce(UndoEvent{"failed", action.label, false, {}, undo_->state_of()});
        return core::fail(tables.error());
    }
    UndoEvent event{undo ? "undone" : "redone", action.label, true, std::move(*tables), {}};
    {
        std::lock_guard lock(undo_->stack_mutex);
        (undo ? undo_->stack.redo : undo_->stack.undo).push_back(action);
        event.state = undo::state_of(undo_->stack);
    }
    announce(event);
    return std::optional<UndoEvent>{std::move(event)};
}

}  // namespace vexlo::index
