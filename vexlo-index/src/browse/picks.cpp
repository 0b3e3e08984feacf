// The user's picks: one row per picked photo with the time it was picked.
// Every change refreshes the user-tag switch's hits (its "picked" form).
#include <chrono>

#include <fmt/format.h>

#include "storage/shared_queries.hpp"
#include "vexlo/index/browse/pick_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/index/browse/view_filter.hpp"

namespace vexlo::index {

namespace {

std::int64_t now_ms() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms < 0 ? 0 : std::int64_t(ms);
}

// Picked rows whose files are present, in browse order (newest first).
constexpr const char* kPickedWhere = " FROM photos WHERE missing = 0 AND id IN (SELECT photo_id FROM picks) ORDER BY ";

// Adds a pick with that time for each id a photo has and that is not picked yet.
Status add_picks(sql::Connection& db, const std::vector<std::int64_t>& ids, std::int64_t at) {
    auto st = db.cached("INSERT OR IGNORE INTO picks(photo_id, picked_at) SELECT id, ?2 FROM photos WHERE id = ?1");
    if (!st) return core::fail(st.error());
    for (const auto id : ids) {
        if (auto b = st->bind_many(id, at); !b) return b;
        if (auto r = st->run(); !r) return r;
        st->reset();
    }
    return {};
}

// A change of the picks and the refresh of the utag that follows it, in one transaction.
template <class F>
Status change_picks(sql::Connection& db, F&& change) {
    return sql::in_transaction(db, [&]() -> Status {
        if (auto st = change(); !st) return st;
        return refresh_utag(db);
    });
}

}  // namespace

Status PickStore::set_pick(std::int64_t id, bool picked) const {
    auto c = conn();
    return change_picks(*c, [&]() -> Status {
        if (picked) return add_picks(*c, {id}, now_ms());
        return run(*c, "DELETE FROM picks WHERE photo_id = ?1", id);
    });
}

Status PickStore::set_picks(const std::vector<std::int64_t>& ids) const {
    const std::int64_t at = now_ms();  // one time for the whole batch
    auto c = conn();
    return change_picks(*c, [&] { return add_picks(*c, ids, at); });
}

Status PickStore::clear_picks() const {
    auto c = conn();
    return change_picks(*c, [&] { return run(*c, "DELETE FROM picks"); });
}

Result<std::vector<std::int64_t>> PickStore::pick_ids() const {
    auto c = conn();
    return all_rows(query(*c,
                          "SELECT k.photo_id FROM picks k JOIN photos p ON p.id = k.photo_id "
                          "WHERE p.missing = 0 ORDER BY k.picked_at, k.photo_id"),
                    col0);
}

Result<std::int64_t> PickStore::pick_video_count() const {
    auto c = conn();
    auto n = c->query_int64(
        "SELECT COUNT(*) FROM picks k JOIN photos p ON p.id = k.photo_id WHERE p.missing = 0 AND p.kind = 1");
    if (!n) return core::fail(n.error());
    return n->value_or(0);
}

Result<std::vector<core::Photo>> PickStore::list_picked() const {
    auto c = conn();
    auto st = query(*c, fmt::format("SELECT {}{}{}", PHOTO_COLS, kPickedWhere, order_sql(core::SortOrder::Newest)));
    if (!st) return core::fail(st.error());
    return photos_of(*st);
}

Result<std::vector<std::int64_t>> PickStore::list_picked_ids() const {
    auto c = conn();
    return all_rows(query(*c, fmt::format("SELECT id{}{}", kPickedWhere, order_sql(core::SortOrder::Newest))), col0);
}

}  // namespace vexlo::index
