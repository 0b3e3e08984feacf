/*
 * Keeps the people rows in step with the faces that point at them, and reads the confirmed faces
 * and rejections that matching works from. Moving a face leaves centroid, n and mixed stale on its
 * person until recompute_person runs, and that function leaves a person without faces alone. The
 * order is therefore to move faces, recompute, prune, then raise the revision. Some functions
 * cover part of this: refresh_people recomputes and prunes, people_after recomputes and raises the
 * revision, and merge_in leaves the revision to its caller. Nothing here opens a transaction, so a
 * caller that needs several steps to hold together must supply one.
 */
#include "people/people_sql.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "storage/shared_queries.hpp"
#include "vexlo/index/storage/vector_blob.hpp"

namespace vexlo::index::people {

namespace {

regroup::Vectors views_of(const std::vector<std::vector<float>>& vectors) {
    return regroup::Vectors(vectors.begin(), vectors.end());
}

// The faces nearest the centroid speak for the person (a wrong confirmation
// does not), and no more than 200 of them.
void trim(std::vector<std::vector<float>>& vectors) {
    const std::size_t n = vectors.size();
    if (n > 9) {
        const auto c = regroup::centroid(views_of(vectors));
        std::vector<std::pair<float, std::size_t>> order;
        order.reserve(n);
        for (std::size_t i = 0; i < n; ++i) order.emplace_back(regroup::similarity(vectors[i], c), i);
        // Stable, so faces of equal similarity keep their incoming order and the same input gives
        // the same cut.
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            return regroup::total_key(a.first) > regroup::total_key(b.first);
        });
        // Rounds up: 10 faces give 8.5 and keep 9, dropping the one farthest from the centroid.
        // Sets of 9 or fewer are not cut at all.
        const std::size_t keep = std::max<std::size_t>(1, std::size_t(std::ceil(0.85 * double(n))));
        order.resize(keep);
        // Back to incoming order, so that the sampling below steps through the faces as they were
        // read and not from best to worst.
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        std::vector<std::vector<float>> kept;
        kept.reserve(keep);
        for (const auto& [sim, i] : order) kept.push_back(std::move(vectors[i]));
        vectors = std::move(kept);
    }
    const std::size_t m = vectors.size();
    if (m > 200) {
        // Even steps over the whole list: 300 vectors give a step of 1.5 and the indices 0, 1, 3,
        // 4 and so on up to 298. The step is above 1, so no index comes up twice, which matters
        // because each vector is moved out.
        const float step = float(m) / 200.0f;
        std::vector<std::vector<float>> sampled;
        sampled.reserve(200);
        for (std::size_t i = 0; i < 200; ++i) sampled.push_back(std::move(vectors[std::size_t(float(i) * step)]));
        vectors = std::move(sampled);
    }
}

// Binds by position only, counting from 1 as SQLite does; the first member of each pair is not
// used. The order of params must match the placeholders.
core::Status bind_params(sql::Statement& st, const sql::Params& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (auto b = st.bind(static_cast<int>(i + 1), params[i].second); !b) return b;
    }
    return {};
}

}  // namespace

core::Result<std::int64_t> rev_of(sql::Connection& conn) {
    // A missing row reads as revision 0 and is not an error.
    auto rev = first_row(query(conn, "SELECT rev FROM face_meta WHERE id = 1"), col0);
    if (!rev) return core::fail(rev.error());
    return rev->value_or(0);
}

// tidy learns of other writers only through this counter, so a change to faces or people that
// should invalidate a running plan has to call it.
core::Status bump_rev(sql::Connection& conn) { return run(conn, "UPDATE face_meta SET rev = rev + 1"); }

// With no faces left it returns without writing, and the row keeps its last centroid and count.
// Callers that may have emptied a person need to prune afterwards.
core::Status recompute_person(sql::Connection& conn, std::int64_t person) {
    // In id order, so the sample of the mixed measure is always the same.
    auto st = query(conn, "SELECT embedding FROM faces WHERE person_id = ?1 ORDER BY id", person);
    if (!st) return core::fail(st.error());
    std::vector<std::vector<float>> vectors;
    if (auto s = each_row(*st, [&] { vectors.push_back(blob_vector(st->blob(0))); }); !s) return s;
    if (vectors.empty()) return {};
    const auto views = views_of(vectors);
    const auto c = regroup::centroid(views);
    return run(conn, "UPDATE people SET centroid = ?2, n = ?3, mixed = ?4 WHERE id = ?1", person,
               sql::Value{vector_blob(c)}, std::int64_t(vectors.size()), double(regroup::mixed_fraction(views)));
}

// Goes over all people. One with a name stays even without faces.
core::Status prune_people(sql::Connection& conn) {
    return run(
        conn, "DELETE FROM people WHERE name IS NULL AND NOT EXISTS (SELECT 1 FROM faces WHERE person_id = people.id)");
}

core::Status prune_among(sql::Connection& conn, const std::vector<std::int64_t>& people) {
    if (people.empty()) return {};
    return run(conn,
               "DELETE FROM people WHERE id IN (SELECT value FROM json_each(?1)) AND name IS NULL AND NOT EXISTS "
               "(SELECT 1 FROM faces WHERE person_id = people.id)",
               sql::id_list(people));
}

// A person left without faces passes through the recompute unchanged and is then removed, unless
// it has a name.
core::Status refresh_people(sql::Connection& conn, const std::vector<std::int64_t>& people) {
    for (const auto id : people) {
        if (auto st = recompute_person(conn, id); !st) return st;
    }
    return prune_among(conn, people);
}

// Only creates the row, with the face's own embedding as a first centroid and a count of 0. The
// face is not moved: the caller must assign it and then call recompute_person, as apply does.
core::Result<std::int64_t> new_person_in(sql::Connection& conn, std::int64_t face) {
    auto blob = first_row(query(conn, "SELECT embedding FROM faces WHERE id = ?1", face),
                          [](sql::Statement& s) { return s.blob(0); });
    if (!blob) return core::fail(blob.error());
    if (!*blob) return core::fail(sql::db_err(fmt::format("no face {} to start a person from", face)));
    if (auto st = run(conn, "INSERT INTO people(centroid, n) VALUES (?1, 0)", sql::Value{std::move(**blob)}); !st)
        return core::fail(st.error());
    return conn.last_insert_rowid();
}

// The condition is pasted in as SQL and may use the aliases f and p; values belong in params. It
// follows an AND, so a top-level OR needs its own parentheses: "a OR b" would otherwise let rows
// matching b past the NOT NULL test.
core::Result<std::vector<std::int64_t>> people_in(sql::Connection& conn, const std::string& condition,
                                                  const sql::Params& params) {
    auto st = conn.prepare(
        "SELECT DISTINCT f.person_id FROM faces f JOIN photos p ON p.id = f.photo_id WHERE f.person_id IS NOT NULL "
        "AND " +
        condition);
    if (!st) return core::fail(st.error());
    if (auto b = bind_params(*st, params); !b) return core::fail(b.error());
    return all_rows(std::move(st), col0);
}

core::Result<bool> faces_in(sql::Connection& conn, const std::string& condition, const sql::Params& params) {
    auto st = conn.prepare("SELECT EXISTS (SELECT 1 FROM faces f JOIN photos p ON p.id = f.photo_id WHERE " +
                           condition + ")");
    if (!st) return core::fail(st.error());
    if (auto b = bind_params(*st, params); !b) return core::fail(b.error());
    auto any = first_row(std::move(st), col0);
    if (!any) return core::fail(any.error());
    return any->value_or(0) != 0;
}

// In SQLite a CROSS JOIN fixes the join order as written, so turning it into a plain JOIN gives
// the choice back to the planner. Both the person and the face must be confirmed; named_only
// further leaves out hidden and unnamed people.
core::Result<Anchors> anchors_of(sql::Connection& conn, bool named_only) {
    // The people first, then their confirmed faces by index: left to itself the
    // planner walked every face of the library.
    auto st = conn.cached(
        named_only ? "SELECT f.person_id, f.embedding FROM people p CROSS JOIN faces f ON p.id = f.person_id "
                     "WHERE p.confirmed = 1 AND f.confirmed = 1 AND p.name IS NOT NULL "
                     "AND p.hidden = 0 ORDER BY f.person_id, f.id"
                   : "SELECT f.person_id, f.embedding FROM people p CROSS JOIN faces f ON p.id = f.person_id "
                     "WHERE p.confirmed = 1 AND f.confirmed = 1 ORDER BY f.person_id, f.id");
    if (!st) return core::fail(st.error());
    Anchors out;
    auto s = each_row(*st, [&] {
        const std::int64_t person = st->int64(0);
        // Rows arrive sorted by person, so comparing with the last entry is enough: persons 3, 3,
        // 8 give two entries. Without that order a person would be split over several.
        if (out.empty() || out.back().person != person) out.push_back({person, {}});
        out.back().vectors.push_back(blob_vector(st->blob(1)));
    });
    if (!s) return core::fail(s.error());
    for (auto& a : out) trim(a.vectors);
    return out;
}

// Faces without rejections have no entry at all, so a failed lookup means that nobody was ruled
// out.
core::Result<Rejections> rejections_of(sql::Connection& conn) {
    auto st = conn.cached("SELECT face_id, person_id FROM face_rejections");
    if (!st) return core::fail(st.error());
    Rejections out;
    if (auto s = each_row(*st, [&] { out[st->int64(0)].push_back(st->int64(1)); }); !s) return core::fail(s.error());
    return out;
}

core::Result<Rejections> rejections_of_faces(sql::Connection& conn, const std::vector<std::int64_t>& faces) {
    auto st =
        query(conn, "SELECT face_id, person_id FROM face_rejections WHERE face_id IN (SELECT value FROM json_each(?1))",
              sql::id_list(faces));
    if (!st) return core::fail(st.error());
    Rejections out;
    if (auto s = each_row(*st, [&] { out[st->int64(0)].push_back(st->int64(1)); }); !s) return core::fail(s.error());
    return out;
}

// Both flags are needed, because anchors_of asks for a confirmed person and a confirmed face.
// Membership does not change, so the centroid needs no recompute.
core::Status confirm_in(sql::Connection& conn, std::int64_t person) {
    if (auto st = run(conn, "UPDATE people SET confirmed = 1 WHERE id = ?1", person); !st) return st;
    return run(conn, "UPDATE faces SET confirmed = 1 WHERE person_id = ?1", person);
}

core::Status merge_in(sql::Connection& conn, std::int64_t from, std::int64_t into) {
    // Without this the delete further down would remove the very person being kept.
    if (from == into) return {};
    auto confirmed = first_row(query(conn, "SELECT confirmed FROM people WHERE id = ?1", into), col0);
    if (!confirmed) return core::fail(confirmed.error());
    // An empty optional means there is no such row, which stops the merge before any face has
    // moved.
    if (!*confirmed) return core::fail(sql::db_err(fmt::format("no person {}", into)));
    // The moved faces take on the target's state, so confirmed faces merged into an unconfirmed
    // person become unconfirmed.
    if (auto st =
            run(conn, "UPDATE faces SET person_id = ?2, confirmed = ?3 WHERE person_id = ?1", from, into, **confirmed);
        !st)
        return st;
    // Where the target already has the same rejection and the table forbids duplicates, the row
    // stays under the old person, and the next statement clears it away.
    if (auto st = run(conn, "UPDATE OR IGNORE face_rejections SET person_id = ?2 WHERE person_id = ?1", from, into);
        !st)
        return st;
    if (auto st = run(conn, "DELETE FROM face_rejections WHERE person_id = ?1", from); !st) return st;
    // A face that now belongs to the target can't also be rejected for it, so such pairs go. This
    // has to follow the move of both faces and rejections.
    if (auto st = run(conn,
                      "DELETE FROM face_rejections WHERE person_id = ?1 AND face_id IN "
                      "(SELECT id FROM faces WHERE person_id = ?1)",
                      into);
        !st)
        return st;
    if (auto st = run(conn, "DELETE FROM people WHERE id = ?1", from); !st) return st;
    return recompute_person(conn, into);
}

// SQLite's NOCASE folds ASCII letters only, so "Anna" matches "anna" but accented capitals stay
// distinct. leave_out keeps a person from matching itself, and the lowest id wins.
core::Result<std::optional<std::int64_t>> same_name(sql::Connection& conn, const std::string& name,
                                                    std::int64_t leave_out) {
    return first_row(
        query(conn, "SELECT id FROM people WHERE name = ?1 COLLATE NOCASE AND id <> ?2 ORDER BY id LIMIT 1", name,
              leave_out),
        col0);
}

core::Result<std::vector<std::int64_t>> people_of_faces(sql::Connection& conn, const std::vector<std::int64_t>& faces) {
    return all_rows(query(conn,
                          "SELECT DISTINCT person_id FROM faces WHERE person_id IS NOT NULL AND id IN "
                          "(SELECT value FROM json_each(?1))",
                          sql::id_list(faces)),
                    col0);
}

// A stored cover counts only while its face still belongs to this person and its photo passes
// kVisiblePhoto; otherwise the result is empty and cover_face picks one.
core::Result<std::optional<std::int64_t>> chosen_cover(sql::Connection& conn, std::int64_t person) {
    static const std::string sql = fmt::format(
        "SELECT f.id FROM people p JOIN faces f ON f.id = p.cover_face AND f.person_id = p.id "
        "JOIN photos h ON h.id = f.photo_id AND {} WHERE p.id = ?1",
        kVisiblePhoto);
    return first_row(query(conn, sql, person), col0);
}

core::Result<std::optional<std::int64_t>> cover_face(sql::Connection& conn, std::int64_t person) {
    auto chosen = chosen_cover(conn, person);
    // Hands on an error and a found cover alike; only an empty result goes on to the automatic
    // pick.
    if (!chosen || *chosen) return chosen;
    static const std::string sql = fmt::format(
        "SELECT f.id, f.embedding, f.score * f.w * f.h FROM faces f JOIN photos h ON h.id = f.photo_id AND {} "
        "WHERE f.person_id = ?1 ORDER BY f.id",
        kVisiblePhoto);
    auto st = query(conn, sql, person);
    if (!st) return core::fail(st.error());
    std::vector<std::int64_t> ids;
    std::vector<std::vector<float>> vectors;
    std::vector<float> weights;
    // The three lists are filled in parallel, so an index picked from vectors also finds its id.
    // The weight is score times area: 0.9 on a face of 0.2 by 0.3 gives 0.054.
    auto s = each_row(*st, [&] {
        ids.push_back(st->int64(0));
        vectors.push_back(blob_vector(st->blob(1)));
        weights.push_back(float(st->real(2)));
    });
    if (!s) return core::fail(s.error());
    const auto picks = regroup::spread(views_of(vectors), weights, 1, 150);
    if (picks.empty()) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{ids[picks.front()]};
}

// Reads by column position: the query must select four integers followed by four reals, in the
// order of FaceTile's fields.
core::FaceTile row_to_tile(const sql::Statement& st) {
    return core::FaceTile{st.int64(0),       st.int64(1),       st.int64(2),       st.int64(3),
                          float(st.real(4)), float(st.real(5)), float(st.real(6)), float(st.real(7))};
}

core::Result<std::unordered_map<std::int64_t, std::string>> names_of_people(sql::Connection& conn) {
    auto st = query(conn, "SELECT id, name FROM people WHERE name IS NOT NULL");
    if (!st) return core::fail(st.error());
    std::unordered_map<std::int64_t, std::string> out;
    if (auto s = each_row(*st, [&] { out.emplace(st->int64(0), st->text(1)); }); !s) return core::fail(s.error());
    return out;
}

// Both images of a change matter: a face moved from person 3 to 5 names 3 in before and 5 in
// after, and both need new figures. Nobody is pruned here.
core::Status people_after(sql::Connection& conn, const std::vector<undo::Change>& changes) {
    std::vector<std::int64_t> ids;
    // Takes only values that fit a non-negative int64. An unsigned 2^63 turns negative in the
    // first test and is over the limit in the second, so it yields nullopt.
    auto id_in = [](const nlohmann::json& v) -> std::optional<std::int64_t> {
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::int64_t>();
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
            return std::int64_t(v.get<std::uint64_t>());
        return std::nullopt;
    };
    auto note = [&](const std::optional<std::string>& image) {
        if (!image) return;
        // Exceptions are turned off, so malformed text comes back as discarded and the image is
        // skipped.
        const auto j = nlohmann::json::parse(*image, nullptr, false);
        if (j.is_discarded() || !j.is_object()) return;
        std::optional<std::int64_t> id;
        // An image with person_id is read as pointing at a person, even when the value is null;
        // the row's own id is used only if that key is absent and a name is present.
        if (auto it = j.find("person_id"); it != j.end()) {
            id = id_in(*it);
        } else if (j.contains("name")) {
            if (auto i = j.find("id"); i != j.end()) id = id_in(*i);
        }
        if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
    };
    for (const auto& c : changes) {
        note(c.before);
        note(c.after);
    }
    for (const auto id : ids) {
        if (auto st = recompute_person(conn, id); !st) return st;
    }
    return bump_rev(conn);
}

// Each caller gets its own immutable set and shares ownership of it, so a snapshot can go on using
// its anchors after the connection is let go.
core::Result<std::shared_ptr<const Anchors>> AnchorMemory::get(sql::Connection& conn, bool named_only) {
    // Read afresh each time: a copy kept by the revision went stale when rows
    // were written without raising it.
    auto anchors = anchors_of(conn, named_only);
    if (!anchors) return core::fail(anchors.error());
    return std::make_shared<const Anchors>(std::move(*anchors));
}

}  // namespace vexlo::index::people
