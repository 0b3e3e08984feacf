/*
 * Keeps the key-value settings and the hidden flag of photos. Hiding and unhiding share
 * change_hidden, which wraps the whole list in one transaction and returns how many rows really
 * changed. Hiding also removes picks and then refreshes the user tag filter, which may be showing
 * them.
 */
#include "storage/shared_queries.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::index {

// Opens no transaction itself; change_hidden supplies one. The count covers rows that flipped: for
// ids 4, 4 and 9 with 9 already hidden, it is 1.
Result<std::int64_t> hide_rows(sql::Connection& db, const std::vector<std::int64_t>& ids) {
    std::int64_t changed = 0;
    for (const auto id : ids) {
        if (auto st = run(db, "UPDATE photos SET hidden = 1 WHERE id = ?1 AND hidden = 0", id); !st)
            return core::fail(st.error());
        // Must be read before the delete below, which sets its own change count.
        changed += db.changes();
        // A hidden photo is no pick, also when it was hidden already.
        if (auto d = run(db, "DELETE FROM picks WHERE photo_id = ?1", id); !d) return core::fail(d.error());
    }
    // One refresh after the loop is enough, since it rebuilds the filter from the final picks.
    if (auto st = refresh_utag(db); !st) return core::fail(st.error());
    return changed;
}

namespace {
Result<std::int64_t> change_hidden(sql::Connection& db, const std::vector<std::int64_t>& ids, bool hide) {
    auto tx = sql::Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    std::int64_t changed = 0;
    if (hide) {
        auto hidden = hide_rows(db, ids);
        if (!hidden) return hidden;
        changed = *hidden;
    } else {
        // Unhiding does not bring back the picks that hiding deleted.
        for (const auto id : ids) {
            if (auto st = run(db, "UPDATE photos SET hidden = 0 WHERE id = ?1 AND hidden = 1", id); !st)
                return core::fail(st.error());
            changed += db.changes();
        }
    }
    if (auto st = tx->commit(); !st) return core::fail(st.error());
    return changed;
}
}  // namespace

// A key that was not stored gives an empty optional, which differs from a stored empty string.
Result<std::optional<std::string>> SettingStore::get_setting(const std::string& key) const {
    auto c = conn();
    return first_row(query(*c, "SELECT value FROM settings WHERE key = ?1", key),
                     [](sql::Statement& st) { return st.text(0); });
}

Status SettingStore::set_setting(const std::string& key, const std::string& value) const {
    auto c = conn();
    return run(*c, "INSERT OR REPLACE INTO settings(key, value) VALUES (?1, ?2)", key, value);
}

// The pairs are committed together, and a failed write returns before the commit. If a key occurs
// twice, the later value replaces the earlier one.
Status SettingStore::set_settings(const std::vector<std::pair<std::string, std::string>>& values) const {
    auto c = conn();
    auto tx = sql::Transaction::begin(*c);
    if (!tx) return core::fail(tx.error());
    for (const auto& [key, value] : values) {
        if (auto st = run(*c, "INSERT OR REPLACE INTO settings(key, value) VALUES (?1, ?2)", key, value); !st)
            return st;
    }
    return tx->commit();
}

Result<std::int64_t> PhotoStore::hide(const std::vector<std::int64_t>& ids) const {
    auto c = conn();
    return change_hidden(*c, ids, true);
}

Result<std::int64_t> PhotoStore::unhide(const std::vector<std::int64_t>& ids) const {
    auto c = conn();
    return change_hidden(*c, ids, false);
}

// The result is in ascending id order, not in the order of the request, and repeated ids appear
// once.
Result<std::vector<std::int64_t>> PhotoStore::hidden_among(const std::vector<std::int64_t>& ids) const {
    auto c = conn();
    return all_rows(
        query(*c, "SELECT id FROM photos WHERE hidden = 1 AND id IN (SELECT value FROM json_each(?1)) ORDER BY id",
              sql::id_list(ids)),
        col0);
}

Result<std::int64_t> PhotoStore::hidden_count() const {
    auto c = conn();
    // Unlike hidden_among, this leaves out photos whose files are missing.
    auto n = c->query_int64("SELECT COUNT(*) FROM photos WHERE missing = 0 AND hidden = 1");
    if (!n) return core::fail(n.error());
    return n->value_or(0);
}

}  // namespace vexlo::index
