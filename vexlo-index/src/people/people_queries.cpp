// The read side of people: the people view, the faces of a person, unsorted
// and ignored faces, the counters, named people and the faces of a photo.
// Each method reads all it answers from in one hold of the writer and writes
// nothing; the ranking of unsorted faces is done after the hold.
#include <algorithm>

#include <fmt/format.h>

#include "people/unsorted_suggestions.hpp"
#include "storage/db_access.hpp"
#include "storage/shared_queries.hpp"
#include "people/people_sql.hpp"
#include "vexlo/core/text_case.hpp"
#include "vexlo/index/people/people_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/vector_blob.hpp"

namespace vexlo::index {

using people::kPresentPhoto;
using people::kUsableFace;
using people::kVisiblePhoto;

namespace {

// Columns in the order people::row_to_tile reads them, for queries that alias faces as f and
// photos as h. There are eight, so a column added after them has index 8.
constexpr const char* kTileCols = "f.id, f.photo_id, h.mtime, h.size, f.x, f.y, f.w, f.h";

// SQL text for the people a view shows, written for the alias p. A value outside the enumeration
// gives "0", which matches no row.
const char* view_condition(core::FaceView view) {
    switch (view) {
        case core::FaceView::Groups: return "p.hidden = 0 AND p.name IS NULL";
        case core::FaceView::People: return "p.hidden = 0 AND p.name IS NOT NULL";
        case core::FaceView::Hidden: return "p.hidden = 1";
    }
    return "0";
}

// Keeps the centroid beside the person while the list is built, as it is needed for the suggestion
// but is not part of the answer.
struct PersonRow {
    core::FacePerson person;
    std::vector<float> centroid;
};

// The best-ranked named person when it scores at least 0.40.
std::optional<core::Suggestion> suggestion_for(regroup::VectorView v, std::span<const regroup::Anchor> anchors,
                                               std::span<const std::int64_t> skip,
                                               const std::unordered_map<std::int64_t, std::string>& names) {
    const auto ranked = regroup::rank_people(v, anchors, skip, 3);
    // Written as a negated >= so that a NaN score also gives no suggestion.
    if (ranked.empty() || !(ranked.front().second >= 0.40f)) return std::nullopt;
    core::Suggestion s{ranked.front().first, std::nullopt, ranked.front().second};
    if (auto it = names.find(s.person_id); it != names.end()) s.name = it->second;
    return s;
}

Result<std::vector<core::FaceTile>> tiles_of(Result<sql::Statement> st) {
    return all_rows(std::move(st), [](sql::Statement& s) { return people::row_to_tile(s); });
}

}  // namespace

// Builds the list in steps: one grouped query for the counts, a sort for the view, then for each
// person the sample faces, the cover and, for groups, a suggested named person. Groups are sorted
// once more at the end, when their suggestions are known.
Result<std::vector<core::FacePerson>> PeopleStore::list_face_people(core::FaceView view) const {
    auto c = conn();
    sql::Connection& db = *c;
    // The joins leave out people without a face in a visible photo. Two faces in one photo count
    // as one photo but two faces. The last sum counts unconfirmed faces of confirmed people only,
    // so it is 0 for an unconfirmed person.
    const std::string rows_sql = fmt::format(
        "SELECT p.id, p.name, p.hidden, p.confirmed, p.mixed, p.centroid, COUNT(DISTINCT f.photo_id), COUNT(f.id), "
        "COALESCE(SUM(p.confirmed = 1 AND f.confirmed = 0), 0) FROM people p JOIN faces f ON f.person_id = p.id "
        "JOIN photos h ON h.id = f.photo_id AND {} WHERE {} GROUP BY p.id",
        kVisiblePhoto, view_condition(view));
    auto st = query(db, rows_sql);
    if (!st) return core::fail(st.error());
    std::vector<PersonRow> rows;
    auto read = each_row(*st, [&]() -> Status {
        PersonRow r;
        r.person.id = st->int64(0);
        r.person.name = st->opt_text(1);
        r.person.hidden = st->int64(2) != 0;
        r.person.confirmed = st->int64(3) != 0;
        if (auto m = st->opt_real(4)) r.person.mixed = float(*m);
        // The limit at which people::settle tries to split a cluster. A person without a stored
        // value does not look mixed.
        r.person.looks_mixed = r.person.mixed && *r.person.mixed >= 0.06f;
        r.centroid = blob_vector(st->blob(5));
        r.person.photos = st->int64(6);
        r.person.faces = st->int64(7);
        r.person.unchecked = st->int64(8);
        rows.push_back(std::move(r));
        return {};
    });
    if (!read) return core::fail(read.error());

    switch (view) {
        case core::FaceView::Groups:
            std::stable_sort(rows.begin(), rows.end(), [](const PersonRow& a, const PersonRow& b) {
                if (a.person.photos != b.person.photos) return a.person.photos > b.person.photos;
                return a.person.id < b.person.id;
            });
            break;
        case core::FaceView::People: {
            // Lower-cased names are worked out once per row and found by the row's position. That
            // is why positions are sorted below and not the rows: moving the rows would part them
            // from their keys.
            std::vector<std::pair<std::string, std::size_t>> keys;
            for (std::size_t i = 0; i < rows.size(); ++i)
                keys.emplace_back(core::lower_case(rows[i].person.name.value_or("")), i);
            std::vector<std::size_t> order(rows.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                const auto& x = rows[a].person;
                const auto& y = rows[b].person;
                // People with unchecked faces come first, however many they have; then the name
                // decides without regard to case, then the id.
                if ((x.unchecked > 0) != (y.unchecked > 0)) return x.unchecked > 0;
                if (keys[a].first != keys[b].first) return keys[a].first < keys[b].first;
                return x.id < y.id;
            });
            std::vector<PersonRow> sorted;
            sorted.reserve(rows.size());
            // Each position occurs once in `order`, so no row is moved from twice.
            for (const auto i : order) sorted.push_back(std::move(rows[i]));
            rows = std::move(sorted);
            break;
        }
        case core::FaceView::Hidden:
            std::stable_sort(rows.begin(), rows.end(), [](const PersonRow& a, const PersonRow& b) {
                if (a.person.faces != b.person.faces) return a.person.faces > b.person.faces;
                return a.person.id < b.person.id;
            });
            break;
    }

    // Declared out here so that the anchors stay alive as long as `refs`, which is made from them
    // and used in the loop below. Both this and the names stay empty outside the Groups view,
    // which therefore is the only one with suggestions.
    std::shared_ptr<const people::Anchors> anchors;
    std::unordered_map<std::int64_t, std::string> names;
    if (view == core::FaceView::Groups) {
        auto a = anchor_memory().get(db, true);
        if (!a) return core::fail(a.error());
        anchors = std::move(*a);
        auto n = people::names_of_people(db);
        if (!n) return core::fail(n.error());
        names = std::move(*n);
    }
    const auto refs = anchors ? people::anchor_refs(*anchors) : std::vector<regroup::Anchor>{};

    // The third column weighs a face by its score times its box area, the same value that orders
    // the best faces elsewhere.
    static const std::string faces_sql = fmt::format(
        "SELECT f.id, f.embedding, f.score * f.w * f.h FROM faces f JOIN photos h ON h.id = f.photo_id AND {} "
        "WHERE f.person_id = ?1 ORDER BY f.id",
        kVisiblePhoto);
    std::vector<core::FacePerson> out;
    out.reserve(rows.size());
    for (auto& r : rows) {
        auto fs = query(db, faces_sql, r.person.id);
        if (!fs) return core::fail(fs.error());
        std::vector<std::int64_t> ids;
        std::vector<std::vector<float>> vectors;
        std::vector<float> weights;
        auto got = each_row(*fs, [&] {
            ids.push_back(fs->int64(0));
            vectors.push_back(blob_vector(fs->blob(1)));
            weights.push_back(float(fs->real(2)));
        });
        if (!got) return core::fail(got.error());
        const regroup::Vectors views(vectors.begin(), vectors.end());
        // `spread` answers with positions, which fit `ids` because ids, vectors and weights are
        // filled row by row together.
        for (const auto i : regroup::spread(views, weights, 6, 150)) r.person.samples.push_back(ids[i]);
        auto chosen = people::chosen_cover(db, r.person.id);
        if (!chosen) return core::fail(chosen.error());
        if (*chosen) {
            auto& s = r.person.samples;
            // Removing the chosen face before putting it in front keeps it from appearing twice:
            // samples 5, 8, 9 with cover 8 become 8, 5, 9. A cover that was not among the samples
            // makes the list one longer.
            s.erase(std::remove(s.begin(), s.end(), **chosen), s.end());
            s.insert(s.begin(), **chosen);
            r.person.custom_cover = true;
        }
        if (!refs.empty()) {
            // The person's own id is passed as the one to skip, so that nobody is suggested to be
            // themselves.
            const std::int64_t self = r.person.id;
            r.person.suggestion = suggestion_for(r.centroid, refs, std::span(&self, 1), names);
        }
        out.push_back(std::move(r.person));
    }

    if (view == core::FaceView::Groups) {
        // Counts all faces in visible photos, with or without a person, so the limit below grows
        // with the library and not with the groups.
        static const std::string count_sql =
            fmt::format("SELECT COUNT(*) FROM faces f JOIN photos h ON h.id = f.photo_id AND {}", kVisiblePhoto);
        auto count = first_row(query(db, count_sql), col0);
        if (!count) return core::fail(count.error());
        const std::int64_t total = count->value_or(0);
        // ⌈total × 0.005⌉, at least 1.
        const std::int64_t lead = std::max<std::int64_t>(1, (total * 5 + 999) / 1000);
        // Groups with at least `lead` photos come first, then smaller ones with a suggestion, then
        // the others. With lead 6, a group of 4 photos and a suggestion precedes one of 5 photos
        // without.
        auto rank = [&](const core::FacePerson& p) { return p.photos >= lead ? 0 : (p.suggestion ? 1 : 2); };
        std::stable_sort(out.begin(), out.end(), [&](const core::FacePerson& a, const core::FacePerson& b) {
            if (rank(a) != rank(b)) return rank(a) < rank(b);
            if (a.photos != b.photos) return a.photos > b.photos;
            return a.id < b.id;
        });
    }
    return out;
}

// The best faces are ordered and paged by SQL. The other orders depend on the similarity to the
// person's centroid, which is worked out here, so all matching faces are read and the page is cut
// afterwards.
Result<std::vector<core::FaceTile>> PeopleStore::faces_of_person(std::int64_t person, std::int64_t offset,
                                                                 std::int64_t limit, core::FaceOrder order) const {
    auto c = conn();
    sql::Connection& db = *c;
    if (order == core::FaceOrder::Best) {
        static const std::string sql = fmt::format(
            "SELECT {} FROM faces f JOIN photos h ON h.id = f.photo_id AND {} WHERE f.person_id = ?1 "
            "ORDER BY f.score * f.w * f.h DESC, f.id LIMIT ?2 OFFSET ?3",
            kTileCols, kVisiblePhoto);
        return tiles_of(query(db, sql, person, limit, offset));
    }
    auto centroid = first_row(query(db, "SELECT centroid FROM people WHERE id = ?1", person),
                              [](sql::Statement& s) { return blob_vector(s.blob(0)); });
    if (!centroid) return core::fail(centroid.error());
    // An id without a row gives an empty centroid, just like a person who has none stored.
    const std::vector<float> center = centroid->value_or(std::vector<float>{});
    static const std::string doubtful = fmt::format(
        "SELECT {}, f.embedding FROM faces f JOIN photos h ON h.id = f.photo_id AND {} WHERE f.person_id = ?1",
        kTileCols, kVisiblePhoto);
    // The same query narrowed to unconfirmed faces. It extends `doubtful`, whose text ends in a
    // WHERE clause, and must be set up after it.
    static const std::string unchecked = doubtful + " AND f.confirmed = 0";
    auto st = query(db, order == core::FaceOrder::Unchecked ? unchecked : doubtful, person);
    if (!st) return core::fail(st.error());
    std::vector<std::pair<float, core::FaceTile>> faces;
    auto read = each_row(*st, [&] {
        // An empty centroid gives every face the same -0.
        const auto v = blob_vector(st->blob(8));
        const float sim = center.empty() ? -0.0f : regroup::similarity(v, center);
        faces.emplace_back(sim, people::row_to_tile(*st));
    });
    if (!read) return core::fail(read.error());
    // Lowest key first, with the id deciding between equal keys, so that successive pages of
    // unchanged data neither repeat nor skip a face.
    std::sort(faces.begin(), faces.end(), [](const auto& a, const auto& b) {
        const auto ka = regroup::total_key(a.first), kb = regroup::total_key(b.first);
        if (ka != kb) return ka < kb;
        return a.second.id < b.second.id;
    });
    // Both ends are clamped to the list: with 25 faces, offset 20 and limit 10 give 20 to 25,
    // offset 30 gives an empty page, and a negative offset starts at 0. Clamping the limit to what
    // remains also keeps the sum from overflowing.
    const auto from = std::size_t(std::clamp<std::int64_t>(offset, 0, std::int64_t(faces.size())));
    const auto to = from + std::size_t(std::clamp<std::int64_t>(limit, 0, std::int64_t(faces.size() - from)));
    std::vector<core::FaceTile> out;
    out.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) out.push_back(faces[i].second);
    return out;
}

people::UnsortedSuggestions& PeopleStore::unsorted_suggestions() const { return DbAccess::unsorted_suggestions(db()); }

// Answers from the stored suggestions when `check` asks for no ranking, all in one hold. Otherwise
// it takes the ranking input out, ranks without the writer, then holds the writer again to store
// the result and read the page.
Result<std::vector<core::UnsortedFace>> PeopleStore::unsorted_faces(std::int64_t offset, std::int64_t limit) const {
    // Faces with a suggestion come first, each part in this order; the index
    // on it pages each part without sorting every face.
    constexpr const char* kBase =
        "SELECT {} FROM faces f {} JOIN photos h ON h.id = f.photo_id AND {} WHERE f.person_id IS NULL AND {}";
    // INDEXED BY makes SQLite refuse the statement when it cannot use that index, so the index
    // must keep its name and go on fitting the conditions here.
    static const std::string walked =
        fmt::format(kBase, kTileCols, "INDEXED BY idx_faces_unsorted", kPresentPhoto, kUsableFace);
    // `IS NULL` yields 0 or 1, which puts faces that have an unsure_rank before those without. The
    // id settles ties so that pages do not shift.
    static const std::string order = " ORDER BY f.unsure_rank IS NULL, f.unsure_rank, f.score * f.w * f.h DESC, f.id";
    static const std::string all = walked + order + " LIMIT ?1 OFFSET ?2";
    // Names no index, since these faces are picked by the ids in the list.
    static const std::string suggested = fmt::format(kBase, kTileCols, "", kPresentPhoto, kUsableFace) +
                                         " AND f.id IN (SELECT value FROM json_each(?1))" + order;
    static const std::string others =
        walked + " AND f.id NOT IN (SELECT value FROM json_each(?1))" + order + " LIMIT ?2 OFFSET ?3";
    const auto tile = [](sql::Statement& s) { return core::UnsortedFace{people::row_to_tile(s), std::nullopt}; };
    // The page, once the suggestions follow the library to now.
    const auto page = [&](sql::Connection& db) -> Result<std::vector<core::UnsortedFace>> {
        // Must come before suggested() is read, so that the ids and scores used below are those of
        // the library as it is now.
        if (auto st = unsorted_suggestions().follow(db); !st) return core::fail(st.error());
        auto names = people::names_of_people(db);
        if (!names) return core::fail(names.error());
        const auto& hints = unsorted_suggestions().suggested();
        std::vector<std::int64_t> ids;
        ids.reserve(hints.size());
        for (const auto& [id, s] : hints) ids.push_back(id);
        const std::string list = sql::id_list(ids);
        std::vector<core::UnsortedFace> first;
        if (!ids.empty()) {
            // Read without a limit, because the number of these rows decides where the faces
            // without a suggestion begin.
            auto rows = all_rows(query(db, suggested, list), tile);
            if (!rows) return core::fail(rows.error());
            first = std::move(*rows);
        }
        const std::int64_t from = std::max<std::int64_t>(offset, 0), count = std::max<std::int64_t>(limit, 0);
        const auto lead = std::int64_t(first.size());
        std::vector<core::UnsortedFace> out;
        for (std::int64_t p = from; p < std::min(from + count, lead); ++p) {
            auto& f = first[std::size_t(p)];
            // The rows were selected by the ids of `hints`, so the lookup finds an entry for every
            // one of them.
            const auto& [person, score] = hints.at(f.tile.id);
            f.suggestion = core::Suggestion{person, std::nullopt, score};
            if (auto it = names->find(person); it != names->end()) f.suggestion->name = it->second;
            out.push_back(std::move(f));
        }
        if (from + count > lead) {
            // Turns the page into a range of the second part. With 5 suggested faces, offset 3 and
            // limit 4, the loop gives two faces and this gives skip 0, take 7 - 5 = 2. From offset
            // 8 it gives skip 3, take 4.
            const std::int64_t skip = std::max(from, lead) - lead, take = from + count - std::max(from, lead);
            // Without suggestions the plain query serves, and no id list has to be matched.
            auto rest = ids.empty() ? all_rows(query(db, all, take, skip), tile)
                                    : all_rows(query(db, others, list, take, skip), tile);
            if (!rest) return core::fail(rest.error());
            for (auto& f : *rest) out.push_back(std::move(f));
        }
        return out;
    };
    // Lives outside the block because the block's end lets the writer go while the input is still
    // needed for ranking.
    std::optional<people::RankingInput> input;
    {
        auto c = conn();
        auto anchors = anchor_memory().get(*c, true);
        if (!anchors) return core::fail(anchors.error());
        // With no anchors there is nobody to suggest, so the plain order is paged directly.
        if ((*anchors)->empty()) return all_rows(query(*c, all, limit, offset), tile);
        auto full = unsorted_suggestions().check(*c, **anchors);
        if (!full) return core::fail(full.error());
        if (!*full) return page(*c);
        input = std::move(**full);
    }
    // Ranking every face, the costly part, is done with the writer let go.
    auto ranked = people::UnsortedSuggestions::rank(*input);
    auto c = conn();
    // Read again because an edit may have come in while the writer was free; even the last anchor
    // may be gone by now.
    auto anchors = anchor_memory().get(*c, true);
    if (!anchors) return core::fail(anchors.error());
    if ((*anchors)->empty()) return all_rows(query(*c, all, limit, offset), tile);
    unsorted_suggestions().take(*c, std::move(*input), std::move(ranked));
    // Asks again after storing the result, since the ranking may rest on anchors that have been
    // replaced.
    auto full = unsorted_suggestions().check(*c, **anchors);
    if (!full) return core::fail(full.error());
    if (*full) {
        // The named people changed meanwhile.
        auto again = people::UnsortedSuggestions::rank(**full);
        // The input is moved only now, after the ranking has read it.
        unsorted_suggestions().take(*c, std::move(**full), std::move(again));
    }
    return page(*c);
}

// Highest face id first. The id is unique, so the order is fixed and pages do not overlap.
Result<std::vector<core::FaceTile>> PeopleStore::ignored_faces(std::int64_t offset, std::int64_t limit) const {
    auto c = conn();
    static const std::string sql = fmt::format(
        "SELECT {} FROM faces f JOIN photos h ON h.id = f.photo_id AND {} WHERE f.ignored = 1 "
        "ORDER BY f.id DESC LIMIT ?1 OFFSET ?2",
        kTileCols, kPresentPhoto);
    return tiles_of(query(*c, sql, limit, offset));
}

// Gathers the counters and the people revision in one hold, so that the revision belongs to the
// state that was counted.
Result<core::FaceOverview> PeopleStore::face_overview() const {
    auto c = conn();
    sql::Connection& db = *c;
    static const std::string unsorted = fmt::format(
        "SELECT COUNT(*) FROM faces f JOIN photos h ON h.id = f.photo_id WHERE f.person_id IS NULL AND {} AND {}",
        kPresentPhoto, kUsableFace);
    static const std::string ignored = fmt::format(
        "SELECT COUNT(*) FROM faces f JOIN photos h ON h.id = f.photo_id WHERE f.ignored = 1 AND {}", kPresentPhoto);
    static const std::string unchecked = fmt::format(
        "SELECT COUNT(*) FROM faces f JOIN people p ON p.id = f.person_id JOIN photos h ON h.id = f.photo_id "
        "WHERE p.confirmed = 1 AND p.hidden = 0 AND f.confirmed = 0 AND {}",
        kPresentPhoto);
    // n[i] is filled from texts[i], or from plain[i] where that is null. Exactly one of the two is
    // set for each i below 5, so a further counter needs an entry in both arrays and a higher loop
    // bound.
    std::int64_t n[6] = {};
    const std::string* texts[] = {nullptr, nullptr, &unsorted, nullptr, &unchecked};
    const char* plain[] = {"SELECT COUNT(*) FROM people WHERE hidden = 0 AND name IS NULL",
                           "SELECT COUNT(*) FROM people WHERE hidden = 0 AND name IS NOT NULL", nullptr,
                           "SELECT COUNT(*) FROM people WHERE hidden = 1", nullptr};
    for (int i = 0; i < 5; ++i) {
        auto v = first_row(query(db, texts[i] ? std::string_view(*texts[i]) : std::string_view(plain[i])), col0);
        if (!v) return core::fail(v.error());
        n[i] = v->value_or(0);
    }
    auto faces = first_row(query(db, ignored), col0);
    if (!faces) return core::fail(faces.error());
    auto rev = people::rev_of(db);
    if (!rev) return core::fail(rev.error());
    // The fourth value adds hidden people and ignored faces: 2 hidden people and 5 ignored faces
    // give 7.
    return core::FaceOverview{n[0], n[1], n[2], n[3] + faces->value_or(0), n[4], *rev};
}

Result<std::vector<core::PersonInfo>> PeopleStore::list_people() const {
    auto c = conn();
    sql::Connection& db = *c;
    // People without a face in a shown photo drop out through the joins. The count is of distinct
    // photos, so several faces of one person in a photo count once.
    auto rows = all_rows(query(db,
                               "SELECT p.id, p.name, COUNT(DISTINCT f.photo_id) AS cnt FROM people p "
                               "JOIN faces f ON f.person_id = p.id JOIN photos h ON h.id = f.photo_id "
                               "AND h.missing = 0 AND h.dup = 0 AND h.hidden = 0 WHERE p.hidden = 0 GROUP BY p.id "
                               "HAVING p.name IS NOT NULL ORDER BY cnt DESC, p.id"),
                         [](sql::Statement& s) {
                             return core::PersonInfo{s.int64(0), s.opt_text(1), s.int64(2), {}};
                         });
    if (!rows) return core::fail(rows.error());
    // The rows leave the cover empty; it is looked up here, person by person, and one failed
    // lookup fails the whole call.
    for (auto& p : *rows) {
        auto cover = people::cover_face(db, p.id);
        if (!cover) return core::fail(cover.error());
        p.face_id = *cover;
    }
    return rows;
}

Result<std::vector<core::FaceInfo>> PeopleStore::faces_of(std::int64_t photo_id) const {
    auto c = conn();
    // The left join keeps faces that belong to nobody, with person and name empty; an inner join
    // would drop them.
    return all_rows(query(*c,
                          "SELECT f.id, f.person_id, p.name, f.x, f.y, f.w, f.h FROM faces f "
                          "LEFT JOIN people p ON p.id = f.person_id WHERE f.photo_id = ?1 ORDER BY f.id",
                          photo_id),
                    [](sql::Statement& s) {
                        return core::FaceInfo{s.int64(0),       s.opt_int64(1),   s.opt_text(2),   float(s.real(3)),
                                              float(s.real(4)), float(s.real(5)), float(s.real(6))};
                    });
}

Result<std::optional<std::string>> PeopleStore::person_name(std::int64_t person) const {
    auto c = conn();
    auto name = first_row(query(*c, "SELECT name FROM people WHERE id = ?1", person),
                          [](sql::Statement& s) { return s.opt_text(0); });
    if (!name) return core::fail(name.error());
    // Folds two cases into one empty answer: no such person, and a person without a name.
    return name->value_or(std::nullopt);
}

}  // namespace vexlo::index
