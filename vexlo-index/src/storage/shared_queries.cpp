/*
 * Maintains the tables behind the active search filters and moves picks and user tags from
 * duplicates to the photo that is kept. Each filter has its own hits table and a row in
 * filter_state, and refresh_hits intersects the active ones into search_hits. Code that changes
 * one filter must therefore end with that refresh, as refresh_utag and drop_share_filter do.
 * Carrying picks and tags over changes what the user tag filter matches, so it ends the same way,
 * inside its transaction.
 */
#include "storage/shared_queries.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vexlo::index {

// Rebuilds search_hits from nothing. It ends up empty both when no filter is on and when the
// active filters share no photo, so the table alone cannot tell the two apart.
core::Status refresh_hits(sql::Connection& conn) {
    if (auto st = run(conn, "DELETE FROM search_hits"); !st) return st;
    static constexpr std::pair<const char*, const char*> kSwitches[] = {
        {"text", "text_hits"},       {"tag", "tag_hits"},     {"person", "person_hits"}, {"camera", "camera_hits"},
        {"missing", "missing_hits"}, {"share", "share_hits"}, {"utag", "utag_hits"},
    };
    // (rows, table) of each switch that is on.
    std::vector<std::pair<std::int64_t, const char*>> on;
    for (const auto& [name, table] : kSwitches) {
        auto st = conn.cached("SELECT COUNT(*) FROM filter_state WHERE name = ?1");
        if (!st) return core::fail(st.error());
        if (auto b = st->bind(1, name); !b) return b;
        auto row = st->step();
        if (!row) return core::fail(row.error());
        if (*row && st->int64(0) > 0) {
            // A table name cannot be a bound parameter, so it is joined into the text; it comes
            // from the fixed list above. A filter that is on with 0 rows still takes part and
            // makes the result empty.
            auto rows = conn.query_int64(std::string("SELECT COUNT(*) FROM ") + table);
            if (!rows) return core::fail(rows.error());
            on.emplace_back(rows->value_or(0), table);
        }
    }
    if (on.empty()) return {};
    // The smallest table is walked and each id looked up in the others by
    // their key: cheaper than a temporary table per INTERSECT.
    std::sort(on.begin(), on.end());
    // With tag_hits at 5 rows and text_hits at 900, the text selects from tag_hits where photo_id
    // is in text_hits. A single active filter gets no WHERE and is copied whole.
    std::string text = std::string("INSERT INTO search_hits SELECT photo_id FROM ") + on.front().second;
    for (std::size_t i = 1; i < on.size(); ++i) {
        text += std::string(i == 1 ? " WHERE" : " AND") + " photo_id IN (SELECT photo_id FROM " + on[i].second + ")";
    }
    return conn.exec(text);
}

// The state row must go before the refresh, or the emptied share_hits would still count as an
// active filter and leave no results.
core::Status drop_share_filter(sql::Connection& conn) {
    if (auto st = run(conn, "DELETE FROM share_hits"); !st) return st;
    if (auto st = run(conn, "DELETE FROM filter_state WHERE name = 'share'"); !st) return st;
    return refresh_hits(conn);
}

// True when at least one photo with the tag is present, is not a flagged duplicate and is not
// hidden.
core::Result<bool> tag_is_listed(sql::Connection& conn, const std::string& tag) {
    auto st = conn.cached(
        "SELECT EXISTS(SELECT 1 FROM user_tags t JOIN photos p ON p.id = t.photo_id WHERE t.tag = ?1 AND p.missing = 0 "
        "AND p.dup = 0 AND p.hidden = 0)");
    if (!st) return core::fail(st.error());
    if (auto b = st->bind(1, tag); !b) return core::fail(b.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    return *row && st->int64(0) != 0;
}

// Rebuilds utag_hits after picks, tags or hidden flags change. Without a stored utag filter there
// is nothing to do. It opens no transaction, so the callers here run it inside theirs.
core::Status refresh_utag(sql::Connection& conn) {
    auto value = conn.query_text("SELECT value FROM filter_state WHERE name = 'utag'");
    if (!value) return core::fail(value.error());
    if (!*value) return {};
    const std::string& v = **value;
    if (v == "picked") {
        if (auto st = run(conn, "DELETE FROM utag_hits"); !st) return st;
        if (auto st = run(conn, "INSERT INTO utag_hits(photo_id) SELECT photo_id FROM picks"); !st) return st;
        return refresh_hits(conn);
    }
    // Other values, and "tag:" with nothing behind it, leave the tables as they are. "tag:beach"
    // yields "beach", the text after the four characters of the prefix.
    if (v.rfind("tag:", 0) != 0 || v.size() == 4) return {};
    const std::string tag = v.substr(4);
    auto listed = tag_is_listed(conn, tag);
    if (!listed) return core::fail(listed.error());
    if (auto st = run(conn, "DELETE FROM utag_hits"); !st) return st;
    // When no listed photo carries the tag any longer, the filter is switched off instead of
    // staying on with its old name.
    if (!*listed) {
        if (auto st = run(conn, "DELETE FROM filter_state WHERE name = 'utag'"); !st) return st;
    } else if (auto st =
                   run(conn, "INSERT INTO utag_hits(photo_id) SELECT photo_id FROM user_tags WHERE tag = ?1", tag);
               !st) {
        return st;
    }
    return refresh_hits(conn);
}

namespace {

// Each flagged duplicate with a pick or a user tag, and the keeper of its hash
// (found among the group's unflagged rows alone): of every hash, of the one
// given, or of the one given and these rows only.
core::Result<std::vector<std::pair<std::int64_t, std::int64_t>>> carry_moves(sql::Connection& conn,
                                                                             const std::optional<std::string>& hash,
                                                                             const std::vector<std::int64_t>* ids) {
    // The full hash comparison decides the match; the 16-character prefix is an extra condition
    // that equal hashes always meet. INDEXED BY makes SQLite refuse the statement if that index
    // cannot be used. With unflagged rows 3 and 5 and tagged copies 7 and 9 of one hash, the pairs
    // are (7, 3) and (9, 3). Giving ids requires a hash as well, since that form of the text uses
    // both parameters.
    const std::string text =
        std::string(
            "SELECT d.id, (SELECT MIN(k.id) FROM photos k INDEXED BY idx_photos_kept WHERE substr(k.hash, 1, 16) "
            "= substr(d.hash, 1, 16) AND k.hash = d.hash AND k.hash IS NOT NULL AND k.dup = 0 AND k.missing = 0) "
            "FROM photos d WHERE d.dup = 1 AND ") +
        (ids    ? "d.id = ?2 AND d.hash = ?1 "
         : hash ? "d.hash = ?1 "
                : "d.hash IS NOT NULL ") +
        "AND (EXISTS (SELECT 1 FROM picks WHERE photo_id = d.id) OR EXISTS (SELECT 1 FROM user_tags WHERE photo_id = "
        "d.id))";
    std::vector<std::pair<std::int64_t, std::int64_t>> moves;
    const auto collect = [&](std::optional<std::int64_t> id) -> core::Status {
        auto st = conn.cached(text);
        if (!st) return core::fail(st.error());
        if (hash) {
            if (auto b = st->bind(1, *hash); !b) return core::fail(b.error());
        }
        if (id) {
            if (auto b = st->bind(2, *id); !b) return core::fail(b.error());
        }
        return each_row(*st, [&] {
            // MIN over no rows is NULL: a copy without a present, unflagged row of its hash has no
            // keeper, so it keeps its pick and tags.
            if (!st->is_null(1)) moves.emplace_back(st->int64(0), st->int64(1));
        });
    };
    if (!ids) {
        if (auto s = collect(std::nullopt); !s) return core::fail(s.error());
        return moves;
    }
    for (const auto id : *ids) {
        if (auto s = collect(id); !s) return core::fail(s.error());
    }
    return moves;
}

// Moves them in one transaction (none when nothing moves).
core::Result<std::int64_t> carry_moves_to_keepers(
    sql::Connection& conn, core::Result<std::vector<std::pair<std::int64_t, std::int64_t>>> found) {
    // The search ran before this call, so its failure is passed on here, before a transaction is
    // opened.
    if (!found) return core::fail(found.error());
    const auto& moves = *found;
    if (moves.empty()) return 0;
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return core::fail(tx.error());
    // For the pick and for the tags alike, the copy must be inserted before the delete, because
    // the insert reads the rows that the delete removes.
    for (const auto& [dup, keeper] : moves) {
        // The keeper's own pick and tags win over the copy's.
        if (auto s = run(
                conn,
                "INSERT OR IGNORE INTO picks(photo_id, picked_at) SELECT ?2, picked_at FROM picks WHERE photo_id = ?1",
                dup, keeper);
            !s)
            return core::fail(s.error());
        if (auto s = run(conn, "DELETE FROM picks WHERE photo_id = ?1", dup); !s) return core::fail(s.error());
        if (auto s =
                run(conn,
                    "INSERT OR IGNORE INTO user_tags(photo_id, tag) SELECT ?2, tag FROM user_tags WHERE photo_id = ?1",
                    dup, keeper);
            !s)
            return core::fail(s.error());
        if (auto s = run(conn, "DELETE FROM user_tags WHERE photo_id = ?1", dup); !s) return core::fail(s.error());
    }
    if (auto s = refresh_utag(conn); !s) return core::fail(s.error());
    if (auto s = tx->commit(); !s) return core::fail(s.error());
    // Counts the duplicates moved from, not the single picks or tags.
    return std::int64_t(moves.size());
}

}  // namespace

// Without a hash, the duplicates of all hashes are searched.
core::Result<std::int64_t> carry_to_keepers(sql::Connection& conn, const std::optional<std::string>& hash) {
    return carry_moves_to_keepers(conn, carry_moves(conn, hash, nullptr));
}

core::Result<std::int64_t> carry_to_keepers(sql::Connection& conn, const std::string& hash,
                                            const std::vector<std::int64_t>& ids) {
    // An empty list means no rows here, whereas the null pointer in the other overload means no
    // restriction by id.
    if (ids.empty()) return 0;
    return carry_moves_to_keepers(conn, carry_moves(conn, hash, &ids));
}

}  // namespace vexlo::index
