// Suggestions of named people for a set of faces or a group, and the split
// of one unconfirmed group into the people it seems to hold.
#include <algorithm>

#include <fmt/format.h>

#include "storage/shared_queries.hpp"
#include "people/people_sql.hpp"
#include "vexlo/index/people/people_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/vector_blob.hpp"

namespace vexlo::index {

namespace {

// Tried from the loosest up: the split stops at the first threshold that yields two large enough
// parts, so a group is cut no finer than it must be.
constexpr float kSplitThresholds[] = {0.50f, 0.55f, 0.60f, 0.65f, 0.70f, 0.75f};

}  // namespace

// Averages the stored embeddings of a sample of the faces into one unit vector and scores the
// known people against it. The answer runs from the best score down and is empty, not an error,
// when no face is given or none has a row.
Result<std::vector<core::Suggestion>> PeopleStore::suggest(const std::vector<std::int64_t>& faces,
                                                           std::optional<std::int64_t> leave_out) const {
    if (faces.empty()) return std::vector<core::Suggestion>{};
    // Integer division, so the step only grows at whole multiples of 300: 599 faces are all taken,
    // 600 give every second one (300), 899 still every second one (450).
    const std::size_t step = std::max<std::size_t>(1, faces.size() / 300);
    std::vector<std::int64_t> sample;
    for (std::size_t i = 0; i < faces.size(); i += step) sample.push_back(faces[i]);

    auto c = conn();
    sql::Connection& db = *c;
    auto vectors = all_rows(
        query(db, "SELECT embedding FROM faces WHERE id IN (SELECT value FROM json_each(?1))", sql::id_list(sample)),
        [](sql::Statement& s) { return blob_vector(s.blob(0)); });
    if (!vectors) return core::fail(vectors.error());
    if (vectors->empty()) return std::vector<core::Suggestion>{};
    const auto center = regroup::centroid(regroup::Vectors(vectors->begin(), vectors->end()));
    auto anchors = anchor_memory().get(db, true);
    if (!anchors) return core::fail(anchors.error());
    const auto refs = people::anchor_refs(**anchors);
    std::vector<std::int64_t> skip;
    if (leave_out) skip.push_back(*leave_out);
    std::vector<core::Suggestion> out;
    // The 3 is how many of a person's best anchor similarities are averaged, not a limit on the
    // suggestions: everyone who scores enough is listed.
    for (const auto& [person, score] : regroup::rank_people(center, refs, skip, 3)) {
        // Written as a negation so that a NaN score is dropped too.
        if (!(score >= 0.40f)) continue;
        auto name = first_row(query(db, "SELECT name FROM people WHERE id = ?1", person),
                              [](sql::Statement& s) { return s.opt_text(0); });
        if (!name) return core::fail(name.error());
        // A person row that is gone and a row with a NULL name both end up as a suggestion without
        // a name.
        out.push_back({person, name->value_or(std::nullopt), score});
    }
    return out;
}

Result<std::vector<core::Suggestion>> PeopleStore::suggest_for_group(std::int64_t group) const {
    Result<std::vector<std::int64_t>> faces = [&] {
        // The connection handle lives only inside this lambda, because suggest takes one of its
        // own.
        auto c = conn();
        return all_rows(query(*c, "SELECT id FROM faces WHERE person_id = ?1 ORDER BY id", group), col0);
    }();
    if (!faces) return core::fail(faces.error());
    return suggest(*faces, group);
}

Result<std::vector<core::Suggestion>> PeopleStore::suggest_for_faces(const std::vector<std::int64_t>& faces) const {
    return suggest(faces, std::nullopt);
}

Result<std::uint64_t> PeopleStore::split_group(std::int64_t group) const { return split_group(group, {}); }

// Works in three steps: read the group, cluster without holding a connection, then move the faces
// in one transaction. Returns how many people were confirmed, counting the group itself when it
// keeps faces; 0 means the group was already confirmed or did not fall apart.
Result<std::uint64_t> PeopleStore::split_group(std::int64_t group, const std::function<void()>& meanwhile) const {
    std::vector<std::int64_t> ids;
    std::vector<std::vector<float>> vectors;
    {
        auto c = conn();
        sql::Connection& db = *c;
        auto confirmed = first_row(query(db, "SELECT confirmed FROM people WHERE id = ?1", group), col0);
        if (!confirmed) return core::fail(confirmed.error());
        if (!*confirmed) return core::fail(sql::db_err(fmt::format("no person {}", group)));
        if (**confirmed != 0) return std::uint64_t{0};
        auto st = query(db, "SELECT id, embedding FROM faces WHERE person_id = ?1 ORDER BY id", group);
        if (!st) return core::fail(st.error());
        // Both lists grow together, so a position in a part found below leads back to the face id.
        auto read = each_row(*st, [&] {
            ids.push_back(st->int64(0));
            vectors.push_back(blob_vector(st->blob(1)));
        });
        if (!read) return core::fail(read.error());
    }
    auto parts = regroup::split(regroup::Vectors(vectors.begin(), vectors.end()), kSplitThresholds, 3, 6000);
    if (!parts) return std::uint64_t{0};
    // The largest part comes first because part 0 keeps the group's id. With parts of 4, 9 and 1
    // faces, the 9 stay, the 4 become a new person and the single face is left without one.
    std::stable_sort(parts->begin(), parts->end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    if (meanwhile) meanwhile();

    auto c = conn();
    sql::Connection& db = *c;
    auto tx = sql::Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    std::vector<std::int64_t> made;
    for (std::size_t i = 0; i < parts->size(); ++i) {
        std::vector<std::int64_t> part;
        for (const auto at : (*parts)[i]) part.push_back(ids[at]);
        const auto list = sql::id_list(part);
        // Only faces still in the group: others may have moved since they were read.
        if (part.size() < 3) {
            if (auto st = run(db,
                              "UPDATE faces SET person_id = NULL, confirmed = 0 "
                              "WHERE id IN (SELECT value FROM json_each(?1)) AND person_id = ?2",
                              list, group);
                !st)
                return core::fail(st.error());
            continue;
        }
        std::int64_t person = group;
        if (i > 0) {
            // The new person starts from the vector of one face only; the recomputation below
            // replaces that with the summary of the whole part.
            auto fresh = people::new_person_in(db, part.front());
            if (!fresh) return core::fail(fresh.error());
            person = *fresh;
        }
        // For part 0 this writes the id the faces already have. SQLite counts such rows as changed
        // all the same, so the count below tells whether any face of the part was still in the
        // group.
        if (auto st = run(db,
                          "UPDATE faces SET person_id = ?1 WHERE id IN (SELECT value FROM json_each(?2)) "
                          "AND person_id = ?3",
                          person, list, group);
            !st)
            return core::fail(st.error());
        // A part whose faces all left the group makes no one (its new person is pruned below).
        if (db.changes() > 0) made.push_back(person);
    }
    // Settled once every part has moved, so the group's summary is of the faces it kept.
    for (const auto person : made) {
        if (auto st = people::confirm_in(db, person); !st) return core::fail(st.error());
        if (auto st = people::recompute_person(db, person); !st) return core::fail(st.error());
    }
    if (auto st = people::prune_people(db); !st) return core::fail(st.error());
    // Raised inside the transaction, so the new revision and the moved faces become visible
    // together.
    if (auto st = people::bump_rev(db); !st) return core::fail(st.error());
    if (auto st = tx->commit(); !st) return core::fail(st.error());
    return std::uint64_t(made.size());
}

}  // namespace vexlo::index
