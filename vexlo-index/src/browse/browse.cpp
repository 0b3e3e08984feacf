/*
 * Answers questions about a filtered, ordered view of the library: a page of rows, the count, all
 * ids, the position of one id, and the rows at given positions. A ViewFilter first becomes a
 * Filter, which supplies the SQL tail and its parameters and decides which connection is borrowed.
 * Views outside a search go through the shared view memory, whose facts hold the count and the
 * boundary keys, one per stride. Deep pages and position look-ups start from such a boundary,
 * while shallow pages and search views query the table directly. The map points and location
 * counts leave hidden photos out whatever the show-hidden switch says.
 */
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "storage/db_access.hpp"
#include "storage/shared_queries.hpp"
#include "browse/map_points.hpp"
#include "browse/view_facts.hpp"
#include "vexlo/index/browse/browse.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_rows.hpp"

namespace vexlo::index {

namespace {

// Upper limit for photos_at, where each position costs a list query of its own: 200 positions
// pass, 201 are refused.
constexpr std::size_t kMaxPositions = 200;

// Prepares a statement whose text depends on the filter and binds the filter's parameters.
Result<sql::Statement> prepare_view(sql::Connection& db, const std::string& text, const Filter& f) {
    auto st = db.prepare(text);
    if (!st) return core::fail(st.error());
    if (auto b = st->bind_all(f.params()); !b) return core::fail(b.error());
    return st;
}

// The statement comes back bound but not yet stepped; the caller reads the ids from it.
Result<sql::Statement> ids_in_order(sql::Connection& db, const Filter& f, core::SortOrder order) {
    return prepare_view(
        db, fmt::format("SELECT id FROM photos WHERE missing = 0{} ORDER BY {}", f.sql(), order_sql(order)), f);
}

// The inner query sorts in order to choose the window, and the outer one sorts again because IN
// keeps no order. Both must use the same order text, or the page would hold the right rows in the
// wrong sequence.
Result<std::vector<core::Photo>> page(sql::Connection& db, const Filter& f, core::SortOrder order, std::int64_t offset,
                                      std::int64_t limit) {
    // The page's ids come from the browse index alone (skipping the offset
    // never touches table rows); only the page's own rows are then read.
    const auto text = fmt::format(
        "SELECT {0} FROM photos WHERE id IN (SELECT id FROM photos WHERE missing = 0{1} ORDER BY {2} LIMIT :limit "
        "OFFSET :offset) ORDER BY {2}",
        PHOTO_COLS, f.sql(), order_sql(order));
    auto st = prepare_view(db, text, f);
    if (!st) return core::fail(st.error());
    // :limit and :offset are named so that they can stand beside the filter's own parameters,
    // which prepare_view has already bound.
    if (auto b = st->bind(":limit", limit); !b) return core::fail(b.error());
    if (auto b = st->bind(":offset", offset); !b) return core::fail(b.error());
    return photos_of(*st);
}

// The rows of the ids, in the order of the ids.
Result<std::vector<core::Photo>> photos_in_order(sql::Connection& db, const std::vector<std::int64_t>& ids) {
    static const std::string text =
        fmt::format("SELECT {} FROM photos WHERE id IN (SELECT value FROM json_each(?1))", PHOTO_COLS);
    auto st = db.cached(text);
    if (!st) return core::fail(st.error());
    if (auto b = st->bind(1, sql::id_list(ids)); !b) return core::fail(b.error());
    auto rows = photos_of(*st);
    if (!rows) return rows;
    // The IN query returns rows in no promised order, so this maps each id to its row's index and
    // the loop below walks the ids instead.
    std::unordered_map<std::int64_t, std::size_t> at;
    for (std::size_t i = 0; i < rows->size(); ++i) at.emplace((*rows)[i].id, i);
    std::vector<core::Photo> out;
    out.reserve(ids.size());
    for (const auto id : ids) {
        // An id without a row is skipped, so the result can be shorter than `ids`. The row is
        // copied, not moved, because a repeated id must find it intact the second time.
        if (auto it = at.find(id); it != at.end()) out.push_back((*rows)[it->second]);
    }
    return out;
}

}  // namespace

// A row that cannot be converted fails the whole read; callers never get a partial list.
Result<std::vector<core::Photo>> photos_of(sql::Statement& st) {
    std::vector<core::Photo> out;
    auto s = each_row(st, [&]() -> Status {
        auto p = row_to_photo(st);
        if (!p) return core::fail(p.error());
        out.push_back(std::move(*p));
        return {};
    });
    if (!s) return core::fail(s.error());
    return out;
}

ViewMemory& BrowseStore::view_memory() const { return DbAccess::view_memory(db()); }

// The switch is kept with the Db rather than in this store, which is why a const method can change
// it.
void BrowseStore::set_show_hidden(bool on) const { DbAccess::show_hidden(db()).store(on); }

bool BrowseStore::show_hidden() const { return DbAccess::show_hidden(db()).load(); }

// Reads the show-hidden switch once, so a call keeps the same setting throughout even if the
// switch is flipped meanwhile.
Filter BrowseStore::filter_of(const ViewFilter& view) const { return Filter::from_view(view, show_hidden()); }

// Needs the finished filter, so callers build that first and then keep the loan for all their
// statements.
ConnectionLoan BrowseStore::browse_conn(const Filter& f) const { return f.in_search ? conn() : read_conn(); }

Result<std::vector<core::Photo>> BrowseStore::list_photos_in(const ViewFilter& view, std::int64_t offset,
                                                             std::int64_t limit) const {
    const Filter f = filter_of(view);
    auto c = browse_conn(f);
    // Deep pages start from the remembered boundary before them rather than
    // skipping every item in front (a search view's hits are not remembered).
    if (offset >= kStride && !f.in_search) {
        // The facts are asked for with the same filter and order as the page, since boundaries of
        // another order would point at other items.
        auto facts = view_memory().facts(*c, f, view.order);
        if (!facts) return core::fail(facts.error());
        auto ids = page_ids_from(*c, f, view.order, **facts, offset, limit);
        if (!ids) return core::fail(ids.error());
        return photos_in_order(*c, *ids);
    }
    return page(*c, f, view.order, offset, limit);
}

Result<std::vector<core::Photo>> BrowseStore::list_photos(std::int64_t offset, std::int64_t limit) const {
    return list_photos_in(ViewFilter{}, offset, limit);
}

// Outside a search the count comes from the view's facts, the same ones paging uses; a search view
// is counted afresh on each call.
Result<std::int64_t> BrowseStore::count_photos_in(const ViewFilter& view) const {
    const Filter f = filter_of(view);
    auto c = browse_conn(f);
    if (!f.in_search) {
        auto facts = view_memory().facts(*c, f, view.order);
        if (!facts) return core::fail(facts.error());
        return (*facts)->count;
    }
    auto st = prepare_view(*c, "SELECT COUNT(*) FROM photos WHERE missing = 0" + f.sql(), f);
    if (!st) return core::fail(st.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    return *row ? st->int64(0) : 0;
}

// Reads the ids of the whole view, with no limit, in the view's order.
Result<std::vector<std::int64_t>> BrowseStore::photo_ids_in(const ViewFilter& view) const {
    const Filter f = filter_of(view);
    auto c = browse_conn(f);
    auto st = ids_in_order(*c, f, view.order);
    if (!st) return core::fail(st.error());
    return int64_column(*st);
}

// The position is zero-based, matching the offset of list_photos_in. An id that is missing from
// the library or shut out by the filter gives an empty optional, not an error.
Result<std::optional<std::int64_t>> BrowseStore::position_of(const ViewFilter& view, std::int64_t id) const {
    const Filter f = filter_of(view);
    const std::string tail = f.sql();
    auto c = browse_conn(f);
    // Whether the id is in the view, and its capture time.
    auto st = prepare_view(*c, "SELECT taken_at FROM photos WHERE missing = 0" + tail + " AND id = :id", f);
    if (!st) return core::fail(st.error());
    if (auto b = st->bind(":id", id); !b) return core::fail(b.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    if (!*row) return std::optional<std::int64_t>{};
    // Kept optional because an undated item sorts by different rules from one whose time is 0.
    const std::optional<std::int64_t> taken = st->opt_int64(0);

    // In a remembered view the item lies in the stride after the last boundary
    // not behind it: one read of at most a stride of ids from the index.
    if (!f.in_search) {
        auto facts = view_memory().facts(*c, f, view.order);
        if (!facts) return core::fail(facts.error());
        const auto& bounds = (*facts)->boundaries;
        const SortKey key{taken, id};
        const auto after = std::upper_bound(bounds.begin(), bounds.end(), key, [&](const SortKey& a, const SortKey& b) {
            return comes_before(a, b, view.order);
        });
        // With `after` at the very start, no boundary lies at or before the item, so there is no
        // stride to read and the count below decides.
        if (after != bounds.begin()) {
            // If three boundaries are not behind the item, `after` is at index 3 and the stride
            // starts at 2 * kStride; finding the id at index 5 of that read gives position 2 *
            // kStride + 5.
            const std::int64_t start = std::int64_t(after - bounds.begin() - 1) * kStride;
            auto ids = page_ids_from(*c, f, view.order, **facts, start, kStride);
            if (!ids) return core::fail(ids.error());
            if (const auto at = std::find(ids->begin(), ids->end(), id); at != ids->end())
                return std::optional<std::int64_t>{start + std::int64_t(at - ids->begin())};
        }
        // Rows changed between the look-up and the facts: count as below.
    }

    // Its index is the number of items before it in browse order: those with
    // an earlier place in time, then those at the same time with an earlier id.
    // Both counts are ranges of the browse indexes. ("taken_at = :t" would let
    // SQLite fold the indexed (taken_at IS NULL) into a constant and lose the index.)
    const bool newest = view.order != core::SortOrder::Oldest;
    // Example for newest first: the item has time 100 and id 7, the others are (200, id 3), (100,
    // id 9) and (100, id 2). `earlier` counts the first, `same` counts id 9 but not id 2, so the
    // position is 2.
    std::string earlier;
    std::string same;
    if (taken) {
        earlier = newest ? "(taken_at IS NULL) = 0 AND taken_at > :t" : "(taken_at IS NULL) = 0 AND taken_at < :t";
        same = newest ? "(taken_at IS NULL) = 0 AND taken_at BETWEEN :t AND :t AND id > :id"
                      : "(taken_at IS NULL) = 0 AND taken_at BETWEEN :t AND :t AND id < :id";
    } else {
        // Undated items follow the dated ones in both directions, so every dated item in the view
        // is in front, and only ids order the undated among themselves.
        earlier = "(taken_at IS NULL) = 0";
        same = newest ? "(taken_at IS NULL) = 1 AND id > :id" : "(taken_at IS NULL) = 1 AND id < :id";
    }
    auto count = prepare_view(*c,
                              fmt::format("SELECT (SELECT COUNT(*) FROM photos WHERE missing = 0{0} AND {1}) + "
                                          "(SELECT COUNT(*) FROM photos WHERE missing = 0{0} AND {2})",
                                          tail, earlier, same),
                              f);
    if (!count) return core::fail(count.error());
    if (auto b = count->bind(":id", id); !b) return core::fail(b.error());
    // The text names :t only for a dated item, so it is bound only then.
    if (taken) {
        if (auto b = count->bind(":t", *taken); !b) return core::fail(b.error());
    }
    auto n = first_row(std::move(count), col0);
    if (!n) return core::fail(n.error());
    return std::optional<std::int64_t>{n->value_or(0)};
}

// Negative positions are skipped and those past the end yield nothing, so the result may be
// shorter than `positions` and its indexes need not line up with them. Every position borrows its
// own connection, so the library can change between two of them.
Result<std::vector<core::Photo>> BrowseStore::photos_at(const ViewFilter& view,
                                                        const std::vector<std::int64_t>& positions) const {
    if (positions.size() > kMaxPositions) return core::fail(core::VexloError::invalid("Too many items selected."));
    std::vector<core::Photo> out;
    for (const auto pos : positions) {
        if (pos < 0) continue;
        auto one = list_photos_in(view, pos, 1);
        if (!one) return core::fail(one.error());
        for (auto& p : *one) out.push_back(std::move(p));
    }
    return out;
}

// No view applies here: hidden photos and duplicates among the ids are returned too, and only
// missing ones are left out. The order is newest first whatever the order of `ids`, an id given
// twice yields one row, and a negative limit means no limit in SQLite.
Result<std::vector<core::Photo>> BrowseStore::photos_among(const std::vector<std::int64_t>& ids, bool photos_only,
                                                           std::int64_t limit) const {
    auto c = conn();
    const auto text = fmt::format(
        "SELECT {} FROM photos WHERE missing = 0{} AND id IN (SELECT value FROM json_each(?1)) ORDER BY {} LIMIT ?2",
        PHOTO_COLS, photos_only ? " AND kind = 0" : "", order_sql(core::SortOrder::Newest));
    auto st = c->cached(text);
    if (!st) return core::fail(st.error());
    if (auto b = st->bind_many(sql::id_list(ids), limit); !b) return core::fail(b.error());
    return photos_of(*st);
}

Result<std::vector<core::GeoPoint>> BrowseStore::list_geo_points_in(const ViewFilter& view) const {
    // The map never shows hidden photos, whatever the show-hidden switch says.
    const Filter f = Filter::from_view(view, false);
    auto c = browse_conn(f);
    return read_geo_points(*c, f);
}

// Half a coordinate pair counts as no location, and a photo lacking both place and time adds to
// both sums. SUM over no rows is NULL, hence the COALESCE to 0 for an empty library.
Result<LocationCounts> BrowseStore::location_counts() const {
    auto c = read_conn();
    auto st = c->cached(
        "SELECT COALESCE(SUM(gps_lat IS NULL OR gps_lon IS NULL), 0), COALESCE(SUM(taken_at IS NULL), 0), COUNT(*) "
        "FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0");
    if (!st) return core::fail(st.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    if (!*row) return LocationCounts{};
    // The values are filled by position: without location, without capture time, total.
    return LocationCounts{st->int64(0), st->int64(1), st->int64(2)};
}

}  // namespace vexlo::index
