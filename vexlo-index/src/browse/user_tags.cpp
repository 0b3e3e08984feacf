// User tags: tagging, untagging, promised tags, the tag lists and the
// user-tag switch. Tags compare without case (the column is NOCASE), and the
// spelling first stored for a tag is the one kept.

#include <fmt/format.h>

#include "storage/shared_queries.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/index/browse/view_filter.hpp"

namespace vexlo::index {

namespace {

// Turns the empty result of a refused tag into an invalid-input error, so callers only pass on a
// failure.
Result<std::string> normalized_or_fail(const std::string& tag) {
    auto n = core::normalize_tag(tag);
    if (!n) return core::fail(core::VexloError::invalid(std::string(core::kTagNameSentence)));
    return std::move(*n);
}

// An existing spelling of the tag, else the tag itself.
Result<std::string> stored_spelling(sql::Connection& db, const std::string& tag) {
    // With "Beach" stored, asking for "beach" finds that row and returns "Beach"; a tag no photo
    // carries yet comes back as given.
    auto existing = first_row(query(db, "SELECT tag FROM user_tags WHERE tag = ?1 LIMIT 1", tag),
                              [](sql::Statement& st) { return st.text(0); });
    if (!existing) return core::fail(existing.error());
    return existing->value_or(tag);
}

// Opens no transaction of its own: callers hold one, so that the hits, the switch's row and the
// refreshed result change together.
Status utag_off(sql::Connection& db) {
    if (auto st = run(db, "DELETE FROM utag_hits"); !st) return st;
    if (auto st = run(db, "DELETE FROM filter_state WHERE name = 'utag'"); !st) return st;
    return refresh_hits(db);
}

// The column list is pasted into the text, so it must be fixed text from the code; the tag is
// bound as ?1. Both tagged lists use this query and so agree on rows and order.
std::string tagged_query(const char* columns) {
    return fmt::format(
        "SELECT {} FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0 AND id IN (SELECT photo_id FROM user_tags "
        "WHERE tag = ?1) ORDER BY {}",
        columns, order_sql(core::SortOrder::Newest));
}

}  // namespace

// For callers that have no transaction open; methods here that already hold one call refresh_utag
// directly.
Status refresh_utag_hits(sql::Connection& conn) {
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return core::fail(tx.error());
    if (auto st = refresh_utag(conn); !st) return st;
    return tx->commit();
}

// Returns the spelling actually stored, which may differ in case from the one asked for. It is
// looked up inside the transaction that inserts it, and one spelling serves the whole batch.
Result<std::string> UserTagStore::tag_photos(const std::vector<std::int64_t>& ids, const std::string& tag) const {
    auto normal = normalized_or_fail(tag);
    if (!normal) return normal;
    auto c = conn();
    sql::Connection& db = *c;
    auto tx = sql::Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    auto stored = stored_spelling(db, *normal);
    if (!stored) return stored;
    // Selecting the id from photos makes an unknown id insert nothing, and OR IGNORE passes over a
    // photo that already has the tag; neither stops the batch.
    auto ins = db.cached("INSERT OR IGNORE INTO user_tags(photo_id, tag) SELECT id, ?2 FROM photos WHERE id = ?1");
    if (!ins) return core::fail(ins.error());
    for (const auto id : ids) {
        if (auto b = ins->bind_many(id, *stored); !b) return core::fail(b.error());
        if (auto st = ins->run(); !st) return core::fail(st.error());
        // SQLite takes new bindings only on a statement that has been reset, so this must come
        // before the next id.
        ins->reset();
    }
    // The switch's hits may depend on the rows just written, so they are refreshed before the
    // commit and both become visible at once.
    if (auto st = refresh_utag(db); !st) return core::fail(st.error());
    if (auto st = tx->commit(); !st) return core::fail(st.error());
    return stored;
}

// The tag is not normalized here, so no text is refused. A photo without the tag loses nothing and
// raises no error.
Status UserTagStore::untag_photos(const std::vector<std::int64_t>& ids, const std::string& tag) const {
    // Only the surrounding white space goes, so any stored spelling can be taken off.
    const std::string trimmed(core::trim_white_space(tag));
    auto c = conn();
    sql::Connection& db = *c;
    auto tx = sql::Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    auto del = db.cached("DELETE FROM user_tags WHERE photo_id = ?1 AND tag = ?2");
    if (!del) return core::fail(del.error());
    for (const auto id : ids) {
        if (auto b = del->bind_many(id, trimmed); !b) return b;
        if (auto st = del->run(); !st) return st;
        del->reset();
    }
    if (auto st = refresh_utag(db); !st) return st;
    return tx->commit();
}

// The tag is matched as given, without trimming or normalizing; a tag nobody uses gives an empty
// list, not an error.
Result<std::vector<core::Photo>> UserTagStore::list_tagged(const std::string& tag) const {
    auto c = conn();
    auto st = query(*c, tagged_query(PHOTO_COLS), tag);
    if (!st) return core::fail(st.error());
    return photos_of(*st);
}

Result<std::vector<std::int64_t>> UserTagStore::list_tagged_ids(const std::string& tag) const {
    auto c = conn();
    return all_rows(query(*c, tagged_query("id"), tag), col0);
}

// A tag left only on missing, duplicate or hidden photos has no row after the join and drops out
// of the list.
Result<std::vector<core::UserTagCount>> UserTagStore::user_tags() const {
    auto c = conn();
    return all_rows(
        query(*c,
              "SELECT t.tag, COUNT(*) FROM user_tags t JOIN photos p ON p.id = t.photo_id WHERE p.missing = "
              "0 AND p.dup = 0 AND p.hidden = 0 GROUP BY t.tag ORDER BY t.tag COLLATE NOCASE"),
        [](sql::Statement& st) {
            return core::UserTagCount{st.text(0), st.int64(1)};
        });
}

// The IN test yields 1 or 0 for each tagged row and SUM adds them: for ids 1 and 2, a tag on
// photos 2 and 3 counts 1. Tags on none of the ids stay listed with 0. The ids travel as one JSON
// value, so the statement's text is the same for any number of them.
Result<std::vector<core::TagUse>> UserTagStore::tag_usage(const std::vector<std::int64_t>& ids) const {
    auto c = conn();
    return all_rows(
        query(*c,
              "SELECT t.tag, SUM(t.photo_id IN (SELECT value FROM json_each(?1))) FROM user_tags t GROUP BY "
              "t.tag ORDER BY t.tag COLLATE NOCASE",
              sql::id_list(ids)),
        [](sql::Statement& st) {
            return core::TagUse{st.text(0), st.int64(1)};
        });
}

// A path that already has a photo is tagged at once; otherwise the tag waits in pending_tags under
// the path. Both ways normalize the tag and return the spelling stored.
Result<std::string> UserTagStore::tag_path_when_known(const std::string& path, const std::string& tag) const {
    std::optional<std::int64_t> id;
    {
        // The block ends this use of the connection before tag_photos asks for its own.
        auto c = conn();
        auto found = first_row(query(*c, "SELECT id FROM photos WHERE path = ?1", path), col0);
        if (!found) return core::fail(found.error());
        id = *found;
    }
    if (id) return tag_photos({*id}, tag);
    auto normal = normalized_or_fail(tag);
    if (!normal) return normal;
    auto c = conn();
    auto stored = stored_spelling(*c, *normal);
    if (!stored) return stored;
    if (auto st = run(*c, "INSERT OR REPLACE INTO pending_tags(path, tag) VALUES (?1, ?2)", path, *stored); !st)
        return core::fail(st.error());
    return stored;
}

// No filter means the switch is turned off.
Status UserTagStore::set_user_tag_filter(const std::optional<core::UserTagFilter>& filter) const {
    auto c = conn();
    sql::Connection& db = *c;
    auto tx = sql::Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    if (filter) {
        // The row is written before the refresh, which receives only the connection and so has to
        // find the new value in the database.
        if (auto st = run(db, "INSERT OR REPLACE INTO filter_state(name, value) VALUES ('utag', ?1)", filter->key());
            !st)
            return st;
        if (auto st = refresh_utag(db); !st) return st;
    } else if (auto st = utag_off(db); !st) {
        return st;
    }
    return tx->commit();
}

// Returns the stored key, not the bare tag name. This read can also write: a switch set to a tag
// that is no longer listed is turned off and reported as none.
Result<std::optional<std::string>> UserTagStore::active_user_tag() const {
    auto c = conn();
    sql::Connection& db = *c;
    auto value = db.query_text("SELECT value FROM filter_state WHERE name = 'utag'");
    if (!value) return core::fail(value.error());
    if (!*value) return std::optional<std::string>{};
    const auto parsed = core::UserTagFilter::parse(**value);
    // Only a key that parses and names a tag is checked against the list; other stored text is
    // returned unchanged.
    if (parsed && parsed->tag_name()) {
        auto listed = tag_is_listed(db, *parsed->tag_name());
        if (!listed) return core::fail(listed.error());
        if (!*listed) {
            // The transaction is opened only once there is something to turn off, so the usual
            // call just reads.
            auto tx = sql::Transaction::begin(db);
            if (!tx) return core::fail(tx.error());
            if (auto st = utag_off(db); !st) return core::fail(st.error());
            if (auto st = tx->commit(); !st) return core::fail(st.error());
            return std::optional<std::string>{};
        }
    }
    return value;
}

}  // namespace vexlo::index
