// The narrowing of a search plan and the people it may name: reads only, one
// statement each, built from fixed pieces with every value bound.
#include "storage/shared_queries.hpp"
#include "storage/db_access.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/browse/find.hpp"

namespace vexlo::index {

// Conditions and their values are appended in step, so the nth ? in the text belongs to args[n -
// 1]; a new condition has to extend both in the same order. A bound, person or box that is not
// given adds nothing.
Result<std::vector<Fit>> find_narrow(const Db& db, std::optional<std::int64_t> from, std::optional<std::int64_t> to,
                                     const std::vector<std::int64_t>& people, const std::optional<FindBox>& box) {
    std::string text = "SELECT id, gps_lat, gps_lon FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0";
    std::vector<sql::Value> args;
    if (from) {
        text += " AND taken_at >= ?";
        args.emplace_back(*from);
    }
    // The end is exclusive: with from 100 and to 200, a photo taken at 200 stays out. A row with a
    // NULL taken_at fails either comparison, so one bound is enough to drop undated photos.
    if (to) {
        text += " AND taken_at < ?";
        args.emplace_back(*to);
    }
    // One subquery per person, joined by AND, keeps photos showing all of them; a single IN over
    // the whole list would accept any one.
    for (const auto person : people) {
        text += " AND id IN (SELECT photo_id FROM faces WHERE person_id = ?)";
        args.emplace_back(person);
    }
    if (box) {
        text += " AND gps_lat BETWEEN ? AND ?";
        args.emplace_back(box->south);
        args.emplace_back(box->north);
        // A box with west 170 and east -170 crosses the antimeridian: 175 passes the first half of
        // the OR and -175 the second, where BETWEEN would match nothing. Both forms take west,
        // then east.
        text += box->west <= box->east ? " AND gps_lon BETWEEN ? AND ?" : " AND (gps_lon >= ? OR gps_lon <= ?)";
        args.emplace_back(box->west);
        args.emplace_back(box->east);
    }
    text += " ORDER BY taken_at DESC, id DESC";
    auto c = DbAccess::writer(db);
    auto st = c->prepare(text);
    if (!st) return core::fail(st.error());
    // SQLite numbers parameters from 1, the vector from 0.
    for (std::size_t i = 0; i < args.size(); ++i)
        if (auto b = st->bind(static_cast<int>(i + 1), args[i]); !b) return core::fail(b.error());
    std::vector<Fit> out;
    auto s = each_row(*st, [&] {
        Fit f{st->int64(0), std::nullopt};
        if (!st->is_null(1) && !st->is_null(2)) f.position = std::pair{st->real(1), st->real(2)};
        out.push_back(f);
    });
    if (!s) return core::fail(s.error());
    return out;
}

// The LEFT JOIN keeps a named person without faces, with a count of 0, and DISTINCT counts a photo
// once even when it holds two faces of that person.
Result<std::vector<NamedPerson>> named_people(const Db& db) {
    auto c = DbAccess::writer(db);
    auto st = c->cached(
        "SELECT p.id, p.name, COUNT(DISTINCT f.photo_id) FROM people p LEFT JOIN faces f ON f.person_id = p.id "
        "WHERE p.name IS NOT NULL AND p.name <> '' AND p.hidden = 0 GROUP BY p.id ORDER BY p.name COLLATE NOCASE");
    if (!st) return core::fail(st.error());
    std::vector<NamedPerson> out;
    auto s = each_row(*st, [&] {
        out.push_back({st->int64(0), st->text(1), static_cast<std::uint64_t>(st->int64(2))});
    });
    if (!s) return core::fail(s.error());
    return out;
}

}  // namespace vexlo::index
