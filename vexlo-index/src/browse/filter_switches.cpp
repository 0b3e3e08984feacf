// The sidebar's filter switches: one filter_state row and one hit table per
// switch that is on, and search_hits as the intersection of those tables.

#include <charconv>

#include "storage/shared_queries.hpp"
#include "vexlo/index/browse/camera_names.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/browse/filter_switches.hpp"
#include "vexlo/index/browse/switch_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"
#include "vexlo/index/sync/sync_folder.hpp"

namespace vexlo::index {

namespace {

// The value of the share column that the kind "private" selects.
constexpr std::int64_t kSharePrivate = 3;

// Runs `steps` and refresh_hits in one transaction on the locked connection.
template <class F>
Status switch_tx(sql::Connection& db, F&& steps) {
    // Any early return below skips the commit, so a failed step does not leave a hit table changed
    // without its filter_state row. Refreshing inside the same transaction keeps search_hits in
    // step with the tables it is built from.
    auto tx = sql::Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    if (auto st = steps(); !st) return st;
    if (auto st = refresh_hits(db); !st) return st;
    return tx->commit();
}

// Fills `table` by `insert` (with `value` as ?1 unless the insert takes no
// parameter) and stores the value, or turns the switch `name` off.
Status set_simple_switch(sql::Connection& db, const char* name, const char* table, const std::string& insert,
                         const std::optional<sql::Value>& value, bool insert_takes_value = true) {
    return switch_tx(db, [&]() -> Status {
        // The old hits go in both cases: a new value must not add to the previous one's hits, and
        // a switch turned off keeps none.
        if (auto st = db.exec(std::string("DELETE FROM ") + table); !st) return st;
        if (!value) return run(db, "DELETE FROM filter_state WHERE name = ?1", name);
        // An insert without a ?1 must not be given a value to bind, so the caller says which kind
        // it passes.
        if (auto st = insert_takes_value ? run(db, insert, *value) : run(db, insert); !st) return st;
        return run(db, "INSERT OR REPLACE INTO filter_state(name, value) VALUES (?1, ?2)", name, *value);
    });
}

Result<std::optional<std::string>> switch_value(sql::Connection& db, const char* name) {
    auto v = first_row(query(db, "SELECT value FROM filter_state WHERE name = ?1", name),
                       [](sql::Statement& st) { return st.opt_text(0); });
    if (!v) return core::fail(v.error());
    // There are two layers of optional here: no row at all, and a row whose value is NULL. Both
    // come back as empty, so this cannot tell whether a switch stored without a value is on.
    return v->value_or(std::nullopt);
}

// `cond` becomes part of the SQL text, so it has to be a condition from share_cond and not a
// caller's string. The caller refreshes search_hits afterwards.
Status fill_share_hits(sql::Connection& db, const std::string& cond) {
    if (auto st = run(db, "DELETE FROM share_hits"); !st) return st;
    return db.exec("INSERT INTO share_hits(photo_id) SELECT id FROM photos WHERE " + cond);
}

}  // namespace

// Turns a kind into a condition on photos: "private" gives "share = 3". An unknown kind gives
// nothing, which set_share_filter treats as off and rebuild_share_hits as nothing to do.
std::optional<std::string> share_cond(std::string_view kind) {
    if (kind == "private") return "share = " + std::to_string(kSharePrivate);
    if (kind == "new") {
        return kPendingCond;
    }
    return std::nullopt;
}

// share_hits is a copy taken when the switch was set, so it must be refilled after the photos'
// share state changes. With the switch off, nothing is touched. No transaction is opened here, so
// a caller that needs the refill and the refresh to be atomic has to hold one.
Status rebuild_share_hits(sql::Connection& conn) {
    auto kind = switch_value(conn, "share");
    if (!kind) return core::fail(kind.error());
    if (!*kind) return {};
    const auto cond = share_cond(**kind);
    if (!cond) return {};
    if (auto st = fill_share_hits(conn, *cond); !st) return st;
    return refresh_hits(conn);
}

// An empty list still turns the switch on, with no hits in text_hits; clear_search_hits is the way
// to turn it off.
Status SwitchStore::set_search_hits(const std::vector<std::int64_t>& ids) const {
    auto c = conn();
    sql::Connection& db = *c;
    return switch_tx(db, [&]() -> Status {
        if (auto st = run(db, "DELETE FROM text_hits"); !st) return st;
        // OR IGNORE lets the list name the same id twice.
        auto ins = db.cached("INSERT OR IGNORE INTO text_hits(photo_id) VALUES (?1)");
        if (!ins) return core::fail(ins.error());
        for (const auto id : ids) {
            if (auto b = ins->bind(1, id); !b) return b;
            if (auto st = ins->run(); !st) return st;
            // A statement that has run must be reset before SQLite accepts new bindings for the
            // next id.
            ins->reset();
        }
        // Only the name is stored, since the row's presence alone marks the text switch as on. An
        // existing row is left as it is.
        return run(db, "INSERT OR IGNORE INTO filter_state(name) VALUES ('text')");
    });
}

Status SwitchStore::clear_search_hits() const {
    auto c = conn();
    sql::Connection& db = *c;
    return switch_tx(db, [&]() -> Status {
        if (auto st = run(db, "DELETE FROM text_hits"); !st) return st;
        return run(db, "DELETE FROM filter_state WHERE name = 'text'");
    });
}

Status SwitchStore::set_tag_filter(const std::optional<std::string>& tag) const {
    auto c = conn();
    return set_simple_switch(*c, "tag", "tag_hits",
                             "INSERT INTO tag_hits(photo_id) SELECT photo_id FROM photo_tags WHERE tag = ?1",
                             tag ? std::optional<sql::Value>(*tag) : std::nullopt);
}

// Written out rather than passed to set_simple_switch, which binds one and the same value for the
// hit query and the stored row; here they differ in type. DISTINCT is needed because a photo can
// hold several faces assigned to one person.
Status SwitchStore::set_person_filter(std::optional<std::int64_t> person) const {
    auto c = conn();
    sql::Connection& db = *c;
    // The stored value is the id as decimal text; the hit query compares it as a number.
    return switch_tx(db, [&]() -> Status {
        if (auto st = run(db, "DELETE FROM person_hits"); !st) return st;
        if (!person) return run(db, "DELETE FROM filter_state WHERE name = 'person'");
        if (auto st =
                run(db, "INSERT INTO person_hits(photo_id) SELECT DISTINCT photo_id FROM faces WHERE person_id = ?1",
                    *person);
            !st)
            return st;
        return run(db, "INSERT OR REPLACE INTO filter_state(name, value) VALUES ('person', ?1)",
                   std::to_string(*person));
    });
}

Status SwitchStore::set_camera_filter(const std::optional<std::string>& camera) const {
    auto c = conn();
    sql::Connection& db = *c;
    // The hit query looks names up in camera_norm, so that table is brought up to date first. This
    // happens before the switch's transaction begins: if the sync fails, the current filter stays
    // as it was.
    if (auto st = sync_camera_names(db); !st) return st;
    // The value is either a normalized camera name or "vendor:" followed by a vendor, which takes
    // in all of that vendor's cameras. Either way it is resolved to the raw texts found in photos.
    return set_simple_switch(db, "camera", "camera_hits",
                             "INSERT INTO camera_hits(photo_id) SELECT id FROM photos WHERE camera IN (SELECT raw FROM "
                             "camera_norm WHERE name = ?1 OR 'vendor:' || vendor = ?1)",
                             camera ? std::optional<sql::Value>(*camera) : std::nullopt);
}

// "Missing" here means lacking location data, not the missing column of photos. "location" is the
// one kind that turns the switch on; any other text turns it off, just as no value does.
Status SwitchStore::set_missing_filter(const std::optional<std::string>& kind) const {
    auto c = conn();
    const bool on = kind && *kind == "location";
    return set_simple_switch(*c, "missing", "missing_hits",
                             "INSERT INTO missing_hits(photo_id) SELECT id FROM photos WHERE gps_lat IS NULL OR "
                             "gps_lon IS NULL",
                             on ? std::optional<sql::Value>(std::string("location")) : std::nullopt, false);
}

Status SwitchStore::set_share_filter(const std::optional<std::string>& kind) const {
    // The setting is read before the connection is borrowed, so no loan is held during that
    // look-up.
    auto master = SettingStore(db()).get_setting("master_folder");
    if (!master) return core::fail(master.error());
    auto c = conn();
    sql::Connection& db = *c;
    auto tx = sql::Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    const auto cond = kind ? share_cond(*kind) : std::nullopt;
    // The filter needs both a known kind and a master folder; lacking either, the call drops the
    // filter instead of failing. A set `cond` also implies that `kind` has a value, which the
    // store below relies on.
    if (cond && *master) {
        if (auto st = fill_share_hits(db, *cond); !st) return st;
        if (auto st = run(db, "INSERT OR REPLACE INTO filter_state(name, value) VALUES ('share', ?1)", *kind); !st)
            return st;
        if (auto st = refresh_hits(db); !st) return st;
    } else if (auto st = drop_share_filter(db); !st) {
        return st;
    }
    return tx->commit();
}

// Reports the tag, person and camera switches, all read on one loan; the others have readers of
// their own.
Result<ActiveSwitches> SwitchStore::active_filters() const {
    auto c = conn();
    ActiveSwitches out;
    auto tag = switch_value(*c, "tag");
    if (!tag) return core::fail(tag.error());
    out.tag = std::move(*tag);
    auto person = switch_value(*c, "person");
    if (!person) return core::fail(person.error());
    if (*person) {
        const std::string& text = **person;
        std::int64_t id = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
        // The whole text must be a number: "12" gives person 12, while "12a" stops before the end
        // and leaves the person unset.
        if (ec == std::errc{} && end == text.data() + text.size()) out.person = id;
    }
    auto camera = switch_value(*c, "camera");
    if (!camera) return core::fail(camera.error());
    out.camera = std::move(*camera);
    return out;
}

Result<std::optional<std::string>> SwitchStore::active_missing() const {
    auto c = conn();
    return switch_value(*c, "missing");
}

Result<std::optional<std::string>> SwitchStore::active_share() const {
    auto c = conn();
    return switch_value(*c, "share");
}

// Tests for the row itself, because the text switch stores no value that switch_value could
// report.
Result<bool> SwitchStore::find_active() const {
    auto c = conn();
    auto v = c->query_int64("SELECT EXISTS(SELECT 1 FROM filter_state WHERE name = 'text')");
    if (!v) return core::fail(v.error());
    return v->value_or(0) != 0;
}

}  // namespace vexlo::index
