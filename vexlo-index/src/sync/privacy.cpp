// Private photos (share code 3) and the counts behind the share switch.
// Share codes: 0 normal, 3 private, 4 copied to the sync folder.
#include "storage/shared_queries.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/sync/privacy.hpp"
#include "vexlo/index/sync/sync_folder.hpp"
#include "vexlo/index/sync/sync_store.hpp"

namespace vexlo::index {

namespace {

// Runs `update` once per id, bound as ?1, in one transaction. An early return destroys `tx`
// uncommitted, which undoes the ids already done.
Result<std::int64_t> change_share(sql::Connection& db, const std::vector<std::int64_t>& ids, std::string_view update) {
    auto tx = sql::Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    std::int64_t changed = 0;
    for (const auto id : ids) {
        if (auto st = run(db, update, id); !st) return core::fail(st.error());
        // Adds 1 if the WHERE clause matched and 0 if not. Making a normal photo private with its
        // id listed twice counts 1, as the second update finds code 3.
        changed += db.changes();
    }
    // Refilled before the commit, so the hit table and the new share codes take effect together.
    if (auto st = rebuild_share_hits(db); !st) return core::fail(st.error());
    if (auto st = tx->commit(); !st) return core::fail(st.error());
    return changed;
}

}  // namespace

Result<std::int64_t> SyncStore::make_private(const std::vector<std::int64_t>& ids) const {
    auto c = conn();
    return change_share(*c, ids, "UPDATE photos SET share = 3 WHERE id = ?1 AND share IN (0, 4)");
}

Result<std::int64_t> SyncStore::release_private(const std::vector<std::int64_t>& ids) const {
    auto c = conn();
    // A photo copied before it was made private is released as not copied.
    return change_share(*c, ids, "UPDATE photos SET share = 0 WHERE id = ?1 AND share = 3");
}

Result<std::int64_t> SyncStore::photo_share(std::int64_t id) const {
    auto c = conn();
    auto code = first_row(query(*c, "SELECT share FROM photos WHERE id = ?1", id), col0);
    if (!code) return core::fail(code.error());
    // An unknown id answers 0, the same as a normal photo.
    return code->value_or(0);
}

Result<ShareCounts> SyncStore::share_counts() const {
    auto c = conn();
    // Both counts come from one statement, so they describe the same state of the table.
    static const std::string text =
        std::string("SELECT (SELECT count(*) FROM photos WHERE missing = 0 AND dup = 0 AND ") + kPendingCond +
        "), (SELECT count(*) FROM photos WHERE missing = 0 AND dup = 0 AND share = 3)";
    auto st = query(*c, text);
    if (!st) return core::fail(st.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    if (!*row) return ShareCounts{};
    return ShareCounts{st->int64(0), st->int64(1)};
}

}  // namespace vexlo::index
