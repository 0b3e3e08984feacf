// Duplicate flags and keepers: the rows that share a content hash form a
// group, the first row in keeper order (or the one the user chose) stays
// shown and every other present row carries dup = 1.
#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "storage/shared_queries.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/core/duplicates.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/duplicates/duplicate_flags.hpp"
#include "vexlo/index/duplicates/duplicate_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/sync/sync_folder.hpp"
#include "vexlo/index/sync/sync_store.hpp"

namespace vexlo::index {

namespace {

// Binds named parameters and then ":hash" (when the text uses it).
Result<sql::Statement> ordered_query(sql::Connection& db, const std::string& text, const KeeperOrder& order,
                                     const std::optional<std::string>& hash = std::nullopt) {
    // The statement is cached by its text, so values that differ between calls, such as the hash,
    // are bound and not written into the text.
    auto st = db.cached(text);
    if (!st) return core::fail(st.error());
    if (auto b = st->bind_all(order.params); !b) return core::fail(b.error());
    if (hash) {
        if (auto b = st->bind(":hash", sql::Value{*hash}); !b) return core::fail(b.error());
    }
    return st;
}

// The id of the keeper among rows in keeper order: the first the user chose, else the first.
template <class Rows, class Id, class Pick>
std::int64_t keeper_of(const Rows& rows, Id id, Pick pick) {
    // Needs at least one row, as front() of an empty list is undefined. If several rows are
    // picked, the first in keeper order wins.
    for (const auto& r : rows) {
        if (pick(r)) return id(r);
    }
    return id(rows.front());
}

}  // namespace

// Builds the leading ORDER BY terms that rank the copies of a group; kKeeperTail follows them in
// each query. The terms name parameters, so the statement must also bind the params returned with
// them.
Result<KeeperOrder> DuplicateStore::keeper_order() const {
    auto rule = SyncStore(db()).sync_copies();
    if (!rule) return core::fail(rule.error());
    // Without a sync folder no row is a sync copy and no folder feeds one.
    if (!*rule) return KeeperOrder{"(1 = 0)", "(1 = 0)", {}};
    const std::string copy = (*rule)->sql();
    // SQLite sorts 0 before 1. Rows outside the sync folder therefore come first, and among equals
    // those whose folder has feeds_master set come before the rest.
    return KeeperOrder{copy + ", (folder_id NOT IN (SELECT id FROM folders WHERE feeds_master = 1))", copy,
                       (*rule)->params()};
}

// Reads the present rows of every shared hash, sorted by hash and then by keeper order, and cuts
// them into groups as they pass. The other group listings and refresh_dup_flags build on this
// result, so they agree on the keeper.
Result<std::vector<core::DupGroup>> DuplicateStore::duplicate_groups_all() const {
    auto order = keeper_order();
    if (!order) return core::fail(order.error());
    const std::string text = fmt::format(
        "SELECT {}, hash, keep_pick FROM photos INDEXED BY idx_photos_hash WHERE hash IN {} AND missing = 0 ORDER BY "
        "hash, {}{}",
        PHOTO_COLS, kSharedHashes, order->sql, kKeeperTail);
    std::vector<core::DupGroup> groups;
    std::vector<bool> chosen;  // whether the group's keeper was picked by the user
    {
        // A read of the whole library: on a reader, so no writer waits for it.
        auto c = read_conn();
        auto st = ordered_query(*c, text, *order);
        if (!st) return core::fail(st.error());
        auto walked = each_row(*st, [&]() -> Status {
            auto photo = row_to_photo(*st);
            if (!photo) return core::fail(photo.error());
            // PHOTO_COLS fills columns 0 to 13, so hash is 14 and keep_pick 15. Adding a column to
            // PHOTO_COLS shifts both.
            std::string hash = st->text(14);
            const bool pick = st->int64(15) != 0;
            // A changed hash starts a new group, which works only because the rows are sorted by
            // hash. The first row is keeper until a picked one turns up.
            if (groups.empty() || groups.back().hash != hash) {
                groups.push_back(core::DupGroup{std::move(hash), {}, photo->id, {}});
                chosen.push_back(false);
            }
            // Only the first picked row replaces the keeper, the same rule as in keeper_of.
            if (pick && !chosen.back()) {
                groups.back().keeper = photo->id;
                chosen.back() = true;
            }
            // Moved last, because the lines above still read the photo's id.
            groups.back().photos.push_back(std::move(*photo));
            return {};
        });
        if (!walked) return core::fail(walked.error());
    }
    // A hash shared with missing rows only may have one present copy left.
    std::erase_if(groups, [](const core::DupGroup& g) { return g.photos.size() < 2; });
    // Space freed by keeping one copy, counted at the largest size: sizes 100, 100 and 90 give 2 *
    // 100 = 200.
    const auto saving = [](const core::DupGroup& g) {
        std::int64_t largest = 0;
        for (const auto& p : g.photos) largest = std::max(largest, p.size);
        return std::int64_t(g.photos.size() - 1) * largest;
    };
    // Pairs of saving and index are sorted in place of the groups, so each saving is worked out
    // once.
    std::vector<std::pair<std::int64_t, std::size_t>> keyed;
    keyed.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) keyed.emplace_back(saving(groups[i]), i);
    // Largest saving first; equal savings go by hash, so the order is the same on every call.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return groups[a.second].hash < groups[b.second].hash;
    });
    std::vector<core::DupGroup> out;
    out.reserve(groups.size());
    // Safe to empty the groups only now, since the comparison above reads their hashes.
    for (const auto& [_, i] : keyed) out.push_back(std::move(groups[i]));
    return out;
}

// Leaves out copies in the sync folder unless they are the keeper. With keeper A, B elsewhere and
// C in the sync folder, A and B remain; with only A and C the group disappears.
Result<std::vector<core::DupGroup>> DuplicateStore::duplicate_groups() const {
    auto rule = SyncStore(db()).sync_copies();
    if (!rule) return core::fail(rule.error());
    auto groups = duplicate_groups_all();
    if (!groups || !*rule) return groups;
    for (auto& g : *groups) {
        std::erase_if(g.photos, [&](const core::Photo& p) { return p.id != g.keeper && (*rule)->holds(p.path); });
    }
    std::erase_if(*groups, [](const core::DupGroup& g) { return g.photos.size() < 2; });
    return groups;
}

// Keeps the groups whole and lists the ids that duplicate_groups would leave out, so the caller
// can tell them apart.
Result<std::vector<core::DupGroup>> DuplicateStore::duplicate_groups_with_synced() const {
    auto rule = SyncStore(db()).sync_copies();
    if (!rule) return core::fail(rule.error());
    auto groups = duplicate_groups_all();
    if (!groups || !*rule) return groups;
    for (auto& g : *groups) {
        for (const auto& p : g.photos) {
            if (p.id != g.keeper && (*rule)->holds(p.path)) g.synced.push_back(p.id);
        }
    }
    return groups;
}

// Brings one group up to date, for instance after set_hash gave a row its hash. It changes only
// rows whose flag is wrong and then carries over what the newly flagged rows hold.
Status DuplicateStore::refresh_dup_group(const std::string& hash) const {
    auto order = keeper_order();
    if (!order) return core::fail(order.error());
    // A group true to its flags holds one present row that is not flagged, its
    // keeper; rows hashed since join it unflagged. Only those rows are read
    // (the index of unflagged rows), so a new member costs the same in a group
    // of any size: the keeper is the first of them in keeper order.
    const std::string unflagged =
        "SELECT id, keep_pick, dup FROM photos INDEXED BY idx_photos_kept WHERE substr(hash, 1, 16) = "
        "substr(:hash, 1, 16) AND +hash = :hash AND hash IS NOT NULL AND dup = 0 AND missing = 0 ORDER BY " +
        order->sql + kKeeperTail;
    // Without such a row (the keeper went missing) every present row of the
    // group is weighed.
    const std::string every =
        "SELECT id, keep_pick, dup FROM photos WHERE hash = :hash AND missing = 0 ORDER BY " + order->sql + kKeeperTail;
    std::vector<std::int64_t> flagged;
    {
        auto c = conn();
        const auto read = [&](const std::string& text) {
            return all_rows(ordered_query(*c, text, *order, hash), [](sql::Statement& s) {
                return std::tuple{s.int64(0), s.int64(1) != 0, s.int64(2)};
            });
        };
        // With keeper A, flagged B and new row C, only A and C are read; if A ranks first, C alone
        // is written. A picked row that is already flagged does not show up here, so a new pick
        // needs refresh_dup_flags.
        auto rows = read(unflagged);
        if (!rows) return core::fail(rows.error());
        if (rows->empty()) {
            // Now every present row has dup = 1. The best of them is set back to 0 and the others
            // already match.
            rows = read(every);
            if (!rows) return core::fail(rows.error());
        }
        // No present row has this hash, so there is nothing to flag or carry.
        if (rows->empty()) return {};
        const std::int64_t keeper = keeper_of(
            *rows, [](const auto& r) { return std::get<0>(r); }, [](const auto& r) { return std::get<1>(r); });
        for (const auto& [id, pick, dup] : *rows) {
            const std::int64_t want = id != keeper ? 1 : 0;
            if (dup == want) continue;
            if (auto st = run(*c, "UPDATE photos SET dup = ?2 WHERE id = ?1", id, want); !st) return st;
            if (want == 1) flagged.push_back(id);
        }
    }
    // Only the rows flagged now can hold what must move.
    auto c = conn();
    auto moved = index::carry_to_keepers(*c, hash, flagged);
    if (!moved) return core::fail(moved.error());
    return {};
}

// Recomputes the flags of the whole library and returns how many rows changed. Only the difference
// between wanted and stored flags is written.
Result<std::int64_t> DuplicateStore::refresh_dup_flags() const {
    // Comes first so that the groups are built from the state it leaves behind.
    if (auto synced = SyncStore(db()).reconcile_sync(); !synced) return core::fail(synced.error());
    auto groups = duplicate_groups_all();
    if (!groups) return core::fail(groups.error());
    // Ids of all present rows that are not the keeper of their group.
    std::unordered_set<std::int64_t> wanted;
    for (const auto& g : *groups) {
        for (const auto& p : g.photos) {
            if (p.id != g.keeper) wanted.insert(p.id);
        }
    }
    std::int64_t changed = 0;
    {
        auto c = conn();
        // Also finds flagged rows that went missing or whose group fell below two copies. They are
        // not in wanted and so get cleared.
        auto flagged = query(*c, "SELECT id FROM photos INDEXED BY idx_photos_flagged WHERE dup = 1");
        if (!flagged) return core::fail(flagged.error());
        auto current_ids = int64_column(*flagged);
        if (!current_ids) return core::fail(current_ids.error());
        const std::unordered_set<std::int64_t> current(current_ids->begin(), current_ids->end());
        // With wanted {2, 3} and stored {3, 7}, row 2 is set, row 7 is cleared and changed becomes
        // 2.
        std::vector<std::int64_t> to_set, to_clear;
        for (const auto id : wanted) {
            if (!current.contains(id)) to_set.push_back(id);
        }
        for (const auto id : current) {
            if (!wanted.contains(id)) to_clear.push_back(id);
        }
        // Matching flags cost no write transaction. Otherwise both lists are committed together,
        // so no reader sees a group half switched to a new keeper.
        if (!to_set.empty() || !to_clear.empty()) {
            auto tx = sql::Transaction::begin(*c);
            if (!tx) return core::fail(tx.error());
            for (const auto id : to_set) {
                if (auto st = run(*c, "UPDATE photos SET dup = 1 WHERE id = ?1", id); !st)
                    return core::fail(st.error());
            }
            for (const auto id : to_clear) {
                if (auto st = run(*c, "UPDATE photos SET dup = 0 WHERE id = ?1", id); !st)
                    return core::fail(st.error());
            }
            if (auto st = tx->commit(); !st) return core::fail(st.error());
            changed = std::int64_t(to_set.size() + to_clear.size());
        }
    }
    // Runs even when no flag changed, and after the block above has let go of its connection.
    if (auto moved = carry_to_keepers(); !moved) return core::fail(moved.error());
    return changed;
}

// Removes flags only: keep_pick stays, so a later refresh_dup_flags arrives at the same keepers.
Status DuplicateStore::clear_dup_flags() const {
    auto c = conn();
    return run(*c, "UPDATE photos SET dup = 0 WHERE dup != 0");
}

// Makes one row the user's choice for its group. The old picks are cleared first; the other way
// round the new pick would be wiped too. For an unknown id or a row without a hash the comparison
// with NULL matches nothing and no pick changes.
Status DuplicateStore::set_keep_pick(std::int64_t id) const {
    {
        auto c = conn();
        if (auto st = run(*c,
                          "UPDATE photos SET keep_pick = 0 WHERE hash IS NOT NULL AND hash = (SELECT hash FROM photos "
                          "WHERE id = ?1)",
                          id);
            !st)
            return st;
        if (auto st = run(*c, "UPDATE photos SET keep_pick = 1 WHERE id = ?1 AND hash IS NOT NULL", id); !st) return st;
    }
    // The full refresh is needed because the chosen row may be flagged, and refresh_dup_group
    // reads unflagged rows first.
    auto refreshed = refresh_dup_flags();
    if (!refreshed) return core::fail(refreshed.error());
    return {};
}

// Covers every hash, unlike the call in refresh_dup_group, which names one hash and the rows just
// flagged.
Result<std::int64_t> DuplicateStore::carry_to_keepers() const {
    auto c = conn();
    return index::carry_to_keepers(*c);
}

// An unknown id counts as not a duplicate.
Result<bool> DuplicateStore::is_dup(std::int64_t photo_id) const {
    auto c = conn();
    auto v = first_row(query(*c, "SELECT dup FROM photos WHERE id = ?1", photo_id), col0);
    if (!v) return core::fail(v.error());
    return v->value_or(0) != 0;
}

Status DuplicateStore::set_quick_key(std::int64_t id, const std::string& key) const {
    auto c = conn();
    return run(*c, "UPDATE photos SET quick_key = ?2 WHERE id = ?1", id, key);
}

// Stores the hash without touching dup, so the group is right only after refresh_dup_group or
// refresh_dup_flags has run.
Status DuplicateStore::set_hash(std::int64_t id, const std::string& hash) const {
    auto c = conn();
    return run(*c, "UPDATE photos SET hash = ?2 WHERE id = ?1", id, hash);
}

// Returns those of the given photos that can go while each content keeps a present copy. The
// answer holds for the whole request: removing other rows as well could take the last copy.
Result<std::vector<core::Photo>> DuplicateStore::removable_copies(const std::vector<std::int64_t>& ids) const {
    auto rule = SyncStore(db()).sync_copies();
    if (!rule) return core::fail(rule.error());
    // Survivors are judged against the full request and not one id at a time. In a group of 1, 2
    // and 3, asking for 1 and 2 returns both because 3 stays; asking for all three returns none.
    const std::unordered_set<std::int64_t> asked(ids.begin(), ids.end());
    static const std::string one =
        fmt::format("SELECT {} FROM photos WHERE id = ?1 AND missing = 0 AND hash IS NOT NULL", PHOTO_COLS);
    std::vector<core::Photo> out;
    auto c = conn();
    for (const auto id : ids) {
        auto st = query(*c, one, id);
        if (!st) return core::fail(st.error());
        auto found = photos_of(*st);
        if (!found) return core::fail(found.error());
        // Unknown ids, missing photos and photos without a hash are passed over without an error.
        if (found->empty()) continue;
        // The copies the application keeps in the sync folder are never removed here.
        if (*rule && (*rule)->holds(found->front().path)) continue;
        // Flags play no part here: a keeper can be returned too, as long as another present copy
        // stays. A sync folder copy counts as that survivor only if it was not asked for itself.
        auto others =
            query(*c,
                  "SELECT id FROM photos WHERE hash = (SELECT hash FROM photos WHERE id = ?1) AND hash IS NOT "
                  "NULL AND missing = 0 AND id != ?1",
                  id);
        if (!others) return core::fail(others.error());
        auto other_ids = int64_column(*others);
        if (!other_ids) return core::fail(other_ids.error());
        // A copy that nobody asked to remove must survive in the group.
        if (std::any_of(other_ids->begin(), other_ids->end(), [&](std::int64_t o) { return !asked.contains(o); }))
            out.push_back(std::move(found->front()));
    }
    return out;
}

}  // namespace vexlo::index
