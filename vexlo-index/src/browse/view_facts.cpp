/*
 * Walks a filtered photo view once to learn its size, day groups and evenly spaced sort keys,
 * remembers the result, and reads single pages starting from those keys instead of from the top of
 * the view. ViewMemory::facts looks a view up by its key inside one snapshot and calls walk_view
 * when the stored revision differs. page_ids_from then takes those facts together with the same
 * filter and order they were made for. The ORDER BY texts, the boundary conditions and
 * comes_before must all describe one and the same order, or pages would repeat or lose rows.
 */
#include "browse/view_facts.hpp"

#include <fmt/format.h>

#include "storage/shared_queries.hpp"
#include "vexlo/index/trips/trips.hpp"

namespace vexlo::index {

using core::Result;
using core::Status;

namespace {

// Views remembered at once; more are forgotten all together (a browsing
// session moves between a handful).
constexpr std::size_t kMaxViews = 32;

}  // namespace

// The SQL text holds only placeholders, so the values are appended as well: with only kind = 1
// set, the key ends in " AND kind = :kind|:kind=1". Without them, two folders would share one
// entry.
std::string view_key(const Filter& f, core::SortOrder order) {
    std::string key(order_sql(order));
    key += '|';
    key += f.sql();
    for (const auto& [name, value] : f.params()) {
        key += '|' + name + '=';
        // fmt writes the shortest text that reads back to the same double, so map boxes that
        // differ only in a late decimal still get different keys.
        if (const auto* i = std::get_if<std::int64_t>(&value))
            key += std::to_string(*i);
        else if (const auto* d = std::get_if<double>(&value))
            key += fmt::format("{}", *d);
        else if (const auto* s = std::get_if<std::string>(&value))
            key += *s;
    }
    return key;
}

namespace {

// Binds the filter's own values only, so `text` has to contain f.sql(); the caller binds whatever
// further placeholders it added.
Result<sql::Statement> prepared(sql::Connection& conn, const std::string& text, const Filter& f) {
    auto st = conn.prepare(text);
    if (!st) return core::fail(st.error());
    if (auto b = st->bind_all(f.params()); !b) return core::fail(b.error());
    return st;
}

}  // namespace

// Relies on the order keeping the rows of one day together and the undated ones last, so a new
// group starts exactly where the day changes.
Result<ViewFacts> walk_view(sql::Connection& conn, const Filter& f, core::SortOrder order) {
    ViewFacts out;
    auto st = prepared(
        conn, fmt::format("SELECT taken_at, id FROM photos WHERE missing = 0{} ORDER BY {}", f.sql(), order_sql(order)),
        f);
    if (!st) return core::fail(st.error());
    // Empty at first, and an empty optional differs from every day number, so the first dated row
    // opens a group.
    std::optional<std::int64_t> current;  // day number of the open dated group
    bool undated_open = false;
    auto s = each_row(*st, [&] {
        const auto taken = st->opt_int64(0);
        // Count is raised only at the end of the step, so here it is the row's zero-based
        // position. A view of 2049 rows gets boundaries at 0, 1024 and 2048, an empty one gets
        // none.
        if (out.count % kStride == 0) out.boundaries.push_back({taken, st->int64(1)});
        if (!taken) {
            if (!undated_open) {
                // The last value is the position where the group starts; its size begins at 0 and
                // grows below.
                out.days.push_back({std::nullopt, 0, out.count});
                undated_open = true;
            }
        } else if (const std::int64_t day = day_of(*taken); day != current) {
            out.days.push_back({day_text(day), 0, out.count});
            current = day;
        }
        ++out.days.back().count;
        ++out.count;
    });
    if (!s) return core::fail(s.error());
    return out;
}

namespace {

// Runs `body` in one read transaction unless the caller holds one already.
template <class F>
auto in_snapshot(sql::Connection& conn, F&& body) -> decltype(body()) {
    // SQLite refuses a BEGIN inside a transaction, so an open one is used as it is and left for
    // its owner to end.
    if (conn.in_transaction()) return body();
    // A plain BEGIN is deferred: the snapshot is fixed by the first read in `body`, not by this
    // line.
    if (auto st = conn.exec("BEGIN"); !st) return core::fail(st.error());
    auto result = body();
    if (auto st = conn.exec("COMMIT"); !st) {
        // A read holds nothing to keep: end it whatever the commit said.
        auto rolled = conn.exec("ROLLBACK");
        // An error from `body` itself is kept in preference to one from ending the transaction.
        if (result) return core::fail(rolled ? st.error() : rolled.error());
    }
    return result;
}

}  // namespace

Result<std::int64_t> browse_revision(sql::Connection& conn) {
    auto v = first_row(query(conn, "SELECT n FROM browse_rev WHERE id = 1"), col0);
    if (!v) return core::fail(v.error());
    return v->value_or(0);
}

Result<std::shared_ptr<const ViewFacts>> ViewMemory::facts(sql::Connection& conn, const Filter& f,
                                                           core::SortOrder order) {
    const std::string key = view_key(f, order);
    return in_snapshot(conn, [&]() -> Result<std::shared_ptr<const ViewFacts>> {
        auto rev = browse_revision(conn);
        if (!rev) return core::fail(rev.error());
        {
            // Held for the lookup only, so a long walk does not block other views. Two threads may
            // therefore walk the same view at once; the later one simply replaces the entry, and
            // earlier holders keep theirs through the shared pointer.
            std::lock_guard lock(mutex_);
            if (auto it = known_.find(key); it != known_.end() && it->second->revision == *rev) return it->second;
        }
        auto made = walk_view(conn, f, order);
        if (!made) return core::fail(made.error());
        made->revision = *rev;
        auto shared = std::make_shared<const ViewFacts>(std::move(*made));
        std::lock_guard lock(mutex_);
        // Tested before the insert and without regard to whether the key is known, so refreshing
        // one view in a full map forgets the other 31 too.
        if (known_.size() >= kMaxViews) known_.clear();
        known_[key] = shared;
        return shared;
    });
}

// Must agree with order_sql. Newest first, time 200 id 5 comes before time 100 id 9, but after
// time 200 id 9; two undated items are compared by id alone.
bool comes_before(const SortKey& a, const SortKey& b, core::SortOrder order) {
    const bool newest = order != core::SortOrder::Oldest;
    if (a.taken.has_value() != b.taken.has_value()) return a.taken.has_value();
    if (a.taken && *a.taken != *b.taken) return newest ? *a.taken > *b.taken : *a.taken < *b.taken;
    return newest ? a.id > b.id : a.id < b.id;
}

// Offset 2500 gives slot 2, the boundary at position 2048, and a skip of 452 rows from there, so
// the cost of a deep page stays below one stride of skipped rows.
Result<std::vector<std::int64_t>> page_ids_from(sql::Connection& conn, const Filter& f, core::SortOrder order,
                                                const ViewFacts& facts, std::int64_t offset, std::int64_t limit) {
    std::vector<std::int64_t> ids;
    const auto slot = std::size_t(offset / kStride);
    // A negative offset has already been turned into a slot above, but returns here before the
    // slot is used. Offsets beyond the last stride give an empty page, not an error.
    if (offset < 0 || limit <= 0 || slot >= facts.boundaries.size()) return ids;
    const SortKey& b = facts.boundaries[slot];
    const std::int64_t skip = offset % kStride;
    const bool newest = order != core::SortOrder::Oldest;
    const std::string base = "SELECT id FROM photos WHERE missing = 0" + f.sql();
    // Rows at or after the boundary, in browse order: first the dated ones
    // (when the boundary is dated), then the undated ones. Within each part
    // the order is by time and id alone, which a browse index gives as it
    // stands (with "taken_at IS NULL" in the order SQLite would sort instead).
    const char* by_time = newest ? "taken_at DESC, id DESC" : "taken_at ASC, id ASC";
    const char* by_id = newest ? "id DESC" : "id ASC";
    const auto read = [&](const std::string& cond, std::int64_t n, std::int64_t from, bool bind_key) -> Status {
        // The order is chosen by how the condition begins, so the dated condition below has to
        // keep exactly this start.
        const bool dated_part = cond.rfind("(taken_at IS NULL) = 0", 0) == 0;
        auto st = prepared(
            conn,
            fmt::format("{} AND {} ORDER BY {} LIMIT :limit OFFSET :offset", base, cond, dated_part ? by_time : by_id),
            f);
        if (!st) return core::fail(st.error());
        // The key is bound only for conditions that name it; an undated boundary has an id but no
        // :t.
        if (bind_key) {
            if (b.taken) {
                if (auto r = st->bind(":t", *b.taken); !r) return r;
            }
            if (auto r = st->bind(":id", b.id); !r) return r;
        }
        if (auto r = st->bind(":limit", n); !r) return r;
        if (auto r = st->bind(":offset", from); !r) return r;
        auto got = int64_column(*st);
        if (!got) return core::fail(got.error());
        ids.insert(ids.end(), got->begin(), got->end());
        return {};
    };
    // "taken_at IS NULL" as well: it lets the index deliver the ids in order.
    const std::string undated = "(taken_at IS NULL) = 1 AND taken_at IS NULL";
    // Nothing dated can follow an undated boundary, so the id alone marks where to go on.
    if (!b.taken) {
        if (auto st = read(undated + (newest ? " AND id <= :id" : " AND id >= :id"), limit, skip, true); !st)
            return core::fail(st.error());
        return ids;
    }
    // Includes the boundary row itself. Newest first from time 200 id 5, this admits (200, 5),
    // (200, 3) and (100, 9) and rejects (200, 7).
    const std::string dated = newest ? "(taken_at IS NULL) = 0 AND taken_at <= :t AND (taken_at < :t OR id <= :id)"
                                     : "(taken_at IS NULL) = 0 AND taken_at >= :t AND (taken_at > :t OR id >= :id)";
    if (auto st = read(dated, limit, skip, true); !st) return core::fail(st.error());
    const auto got = std::int64_t(ids.size());
    if (got >= limit) return ids;
    // The dated rows ran out: the undated ones follow, after what of the skip is left.
    std::int64_t left = 0;
    // With any dated row returned the skip is used up and `left` stays 0. With none, the skip may
    // reach into the undated rows: a skip of 452 over 400 remaining dated rows leaves 52 to pass
    // over there.
    if (got == 0) {
        auto st = prepared(conn, fmt::format("SELECT COUNT(*) FROM ({} AND {})", base, dated), f);
        if (!st) return core::fail(st.error());
        if (auto r = st->bind(":t", *b.taken); !r) return core::fail(r.error());
        if (auto r = st->bind(":id", b.id); !r) return core::fail(r.error());
        auto n = first_row(std::move(st), col0);
        if (!n) return core::fail(n.error());
        left = std::max<std::int64_t>(0, skip - n->value_or(0));
    }
    // No key is needed: after a dated boundary all undated rows still lie ahead, so they are read
    // from their beginning.
    if (auto st = read(undated, limit - got, left, false); !st) return core::fail(st.error());
    return ids;
}

}  // namespace vexlo::index
