// Regrouping: a snapshot read under the writer, a plan made without it, and
// the plan applied in one transaction only while the people revision is
// where the snapshot found it. Also the confident attachment of new faces.
#include <algorithm>

#include "storage/db_access.hpp"
#include "storage/shared_queries.hpp"
#include "people/people_sql.hpp"
#include "vexlo/index/people/people_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/people/people.hpp"
#include "vexlo/index/storage/vector_blob.hpp"

namespace vexlo::index {

namespace {

// Bounds how often tidy starts over with a fresh snapshot. When the last round is also out of
// date, tidy returns false and has written nothing.
constexpr int kAttempts = 3;

// Open faces: on a present photo, not ignored, with no person or an
// unconfirmed one. Two index walks instead of one over every face: the faces
// of confirmed people, most of a named library, are never visited.
constexpr const char* kOpenFaces =
    "SELECT f.id, f.embedding, f.person_id, f.photo_id, f.art IS 1 FROM faces f "
    "JOIN photos h ON h.id = f.photo_id AND h.missing = 0 AND h.dup = 0 "
    "WHERE f.person_id IS NULL AND f.ignored = 0 "
    "UNION ALL "
    "SELECT f.id, f.embedding, f.person_id, f.photo_id, f.art IS 1 FROM people p "
    "JOIN faces f ON f.person_id = p.id JOIN photos h ON h.id = f.photo_id AND h.missing = 0 AND h.dup = 0 "
    "WHERE p.confirmed = 0 AND f.ignored = 0 "
    "ORDER BY 1";

// Keeps first-seen order and drops repeats by a linear scan, so a person listed many times is
// recomputed only once.
void add_once(std::vector<std::int64_t>& ids, std::int64_t id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// The person a face had in the snapshot.
std::optional<std::int64_t> person_in(const people::Snapshot& snap, std::int64_t face) {
    // The binary search relies on the snapshot being in ascending face id order, which the ORDER
    // BY 1 of kOpenFaces provides. Reordering snap.faces would make lookups miss without any
    // error.
    const auto it = std::lower_bound(snap.faces.begin(), snap.faces.end(), face,
                                     [](const people::OpenFace& f, std::int64_t v) { return f.id < v; });
    // An unknown face and a known face without a person both come back as nullopt, so callers
    // can't tell the two apart.
    if (it == snap.faces.end() || it->id != face) return std::nullopt;
    return it->person;
}

}  // namespace

// The revision is read before any rows. Should a write that raises it land between the reads, the
// snapshot carries the older number and tidy discards it, rather than taking mixed rows for
// current ones.
Result<people::Snapshot> PeopleStore::snapshot(sql::Connection& conn) const {
    people::Snapshot snap;
    auto rev = people::rev_of(conn);
    if (!rev) return core::fail(rev.error());
    snap.rev = *rev;
    auto st = query(conn, kOpenFaces);
    if (!st) return core::fail(st.error());
    auto read = each_row(*st, [&] {
        people::OpenFace f;
        f.id = st->int64(0);
        f.vector = blob_vector(st->blob(1));
        f.person = st->opt_int64(2);
        f.photo_id = st->int64(3);
        f.art = st->int64(4) != 0;
        snap.faces.push_back(std::move(f));
    });
    if (!read) return core::fail(read.error());
    auto unconfirmed = all_rows(query(conn, "SELECT id FROM people WHERE confirmed = 0"), col0);
    if (!unconfirmed) return core::fail(unconfirmed.error());
    snap.unconfirmed = std::move(*unconfirmed);
    // Passing false takes in the confirmed faces of every confirmed person, hidden and unnamed
    // ones too.
    auto anchors = anchor_memory().get(conn, false);
    if (!anchors) return core::fail(anchors.error());
    snap.anchors = std::move(*anchors);
    auto rejections = people::rejections_of(conn);
    if (!rejections) return core::fail(rejections.error());
    snap.rejections = std::move(*rejections);
    return snap;
}

// Must run inside the caller's transaction: it opens none, and an error halfway leaves the earlier
// writes for the caller to roll back. The result counts moved faces, created people and deleted
// people, but not review ranks.
Result<std::int64_t> PeopleStore::apply(sql::Connection& conn, const people::Snapshot& snap,
                                        const people::Plan& plan) const {
    std::int64_t changes = 0;
    std::vector<std::int64_t> touched, emptied, surviving;
    // A moved face loses its confirmed flag, since the plan placed it there. Its former person
    // goes into emptied as a candidate for pruning.
    auto move_face = [&](std::int64_t face, std::int64_t person) -> Status {
        if (auto st = run(conn, "UPDATE faces SET person_id = ?2, confirmed = 0 WHERE id = ?1", face, person); !st)
            return st;
        changes += conn.changes();
        if (auto had = person_in(snap, face)) add_once(emptied, *had);
        return {};
    };
    for (const auto& [face, person] : plan.assignments) {
        if (auto st = move_face(face, person); !st) return core::fail(st.error());
        add_once(touched, person);
    }
    for (const auto& g : plan.groups) {
        std::int64_t person = 0;
        // A group with an id keeps that existing person; one without starts a new person from its
        // first face, so an empty group has to be skipped before front() is called.
        if (g.id) {
            person = *g.id;
        } else {
            if (g.faces.empty()) continue;
            auto made = people::new_person_in(conn, g.faces.front());
            if (!made) return core::fail(made.error());
            person = *made;
            ++changes;
        }
        add_once(surviving, person);
        for (const auto face : g.faces) {
            // Faces already in place are not rewritten, so a plan that repeats the snapshot leaves
            // changes at 0. A face without a person compares as nullopt, which equals no id, and
            // is therefore moved.
            if (person_in(snap, face) == person) continue;
            if (auto st = move_face(face, person); !st) return core::fail(st.error());
        }
        add_once(touched, person);
    }
    // The former owner was unconfirmed in the snapshot, as kOpenFaces yields no face of a
    // confirmed person. It is either kept by a group and recomputed through touched, or falls to
    // the deletion below, so it needs no recompute here.
    for (const auto face : plan.take_out) {
        const auto had = person_in(snap, face);
        if (!had) continue;
        if (auto st = run(conn, "UPDATE faces SET person_id = NULL, confirmed = 0 WHERE id = ?1", face); !st)
            return core::fail(st.error());
        changes += conn.changes();
        add_once(emptied, *had);
    }
    // The position in the list becomes the rank, so the first face gets 0. These writes stay out
    // of changes: a run that only sets ranks does not raise the revision.
    for (std::size_t i = 0; i < plan.review.size(); ++i) {
        if (auto st = run(conn, "UPDATE faces SET unsure_rank = ?2 WHERE id = ?1", plan.review[i], std::int64_t(i));
            !st)
            return core::fail(st.error());
    }
    // The binary search in the next loop needs this order.
    std::sort(surviving.begin(), surviving.end());
    // Unconfirmed people that no group claimed are dropped. With 4, 7 and 9 in the snapshot and
    // only 7 in surviving, 4 and 9 are deleted.
    for (const auto person : snap.unconfirmed) {
        if (std::binary_search(surviving.begin(), surviving.end(), person)) continue;
        if (auto st = run(conn, "DELETE FROM people WHERE id = ?1 AND confirmed = 0", person); !st)
            return core::fail(st.error());
        changes += conn.changes();
    }
    // Returns before the revision is raised, so a run that moved nothing does not make other
    // snapshots look old. The caller still commits, which keeps the ranks.
    if (changes == 0) return changes;
    for (const auto person : touched) {
        if (auto st = people::recompute_person(conn, person); !st) return core::fail(st.error());
    }
    // Only people this run took faces from can have been left empty.
    for (const auto person : touched) add_once(emptied, person);
    // Listing people who still have faces does no harm, because prune_among checks for remaining
    // faces and for a name itself.
    if (auto st = people::prune_among(conn, emptied); !st) return core::fail(st.error());
    if (auto st = people::bump_rev(conn); !st) return core::fail(st.error());
    return changes;
}

Result<bool> PeopleStore::tidy() const { return tidy({}); }

// True means a plan was committed, even one that changed nothing; false means every attempt found
// the revision moved.
Result<bool> PeopleStore::tidy(const std::function<void()>& meanwhile) const {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The lambda's scope ends the hold on the connection before the planning starts, so other
        // work can use it meanwhile.
        Result<people::Snapshot> snap = [&] {
            auto c = conn();
            return snapshot(*c);
        }();
        if (!snap) return core::fail(snap.error());
        const auto plan = people::plan(*snap);
        // Called while this function holds no connection, so the callback may write. If it raises
        // the revision, this round's plan is thrown away.
        if (meanwhile) meanwhile();

        auto c = conn();
        auto tx = sql::Transaction::begin(*c);
        if (!tx) return core::fail(tx.error());
        // Compared inside the transaction, so that the check and the writes resting on it belong
        // together. A snapshot taken at 12 is dropped if the revision now reads 13.
        auto rev = people::rev_of(*c);
        if (!rev) return core::fail(rev.error());
        if (*rev != snap->rev) continue;  // rolled back as the transaction goes
        auto changes = apply(*c, *snap, plan);
        if (!changes) return core::fail(changes.error());
        if (auto st = tx->commit(); !st) return core::fail(st.error());
        return true;
    }
    return false;
}

people::AnchorMemory& PeopleStore::anchor_memory() const { return DbAccess::anchors(db()); }

Result<std::int64_t> PeopleStore::attach_confident(const std::optional<std::vector<std::int64_t>>& face_ids) const {
    // An empty list means no faces, whereas nullopt means every open face without a person.
    if (face_ids && face_ids->empty()) return std::int64_t{0};
    auto c = conn();
    sql::Connection& db = *c;
    auto anchors = anchor_memory().get(db, false);
    if (!anchors) return core::fail(anchors.error());
    if ((*anchors)->empty()) return std::int64_t{0};
    // IS NOT 1 also lets through rows where art is NULL, which a plain <> 1 would drop.
    std::string text = "SELECT id, embedding FROM faces WHERE person_id IS NULL AND art IS NOT 1 AND ignored = 0";
    if (face_ids) text += " AND id IN (SELECT value FROM json_each(?1))";
    auto st = db.cached(text);
    if (!st) return core::fail(st.error());
    if (face_ids) {
        if (auto b = st->bind(1, sql::id_list(*face_ids)); !b) return core::fail(b.error());
    }
    std::vector<std::pair<std::int64_t, std::vector<float>>> faces;
    if (auto s = each_row(*st, [&] { faces.emplace_back(st->int64(0), blob_vector(st->blob(1))); }); !s)
        return core::fail(s.error());
    auto rejected = face_ids ? people::rejections_of_faces(db, *face_ids) : people::rejections_of(db);
    if (!rejected) return core::fail(rejected.error());

    const auto refs = people::anchor_refs(**anchors);
    std::vector<std::pair<std::int64_t, std::int64_t>> matches;  // (face, person)
    static const std::vector<std::int64_t> kNoOne;
    for (const auto& [face, vector] : faces) {
        const auto skip = rejected->find(face);
        if (auto person = regroup::confident_match(vector, refs, skip == rejected->end() ? kNoOne : skip->second))
            matches.emplace_back(face, *person);
    }
    if (matches.empty()) return std::int64_t{0};
    auto tx = sql::Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    std::int64_t changed = 0;
    std::vector<std::int64_t> noted;
    for (const auto& [face, person] : matches) {
        // Matching ran before the transaction began, so the statement checks again that the face
        // is still free and the person still exists. A row that fails either test changes nothing
        // and is not counted.
        if (auto s = run(db,
                         "UPDATE faces SET person_id = ?2, confirmed = 0 WHERE id = ?1 AND person_id IS NULL "
                         "AND EXISTS (SELECT 1 FROM people WHERE id = ?2)",
                         face, person);
            !s)
            return core::fail(s.error());
        if (db.changes() > 0) {
            ++changed;
            add_once(noted, person);
        }
    }
    for (const auto person : noted) {
        if (auto s = people::recompute_person(db, person); !s) return core::fail(s.error());
    }
    // Raised once for the whole batch, and only if a face was attached, so that a tidy planning at
    // the same time notices.
    if (changed > 0) {
        if (auto s = people::bump_rev(db); !s) return core::fail(s.error());
    }
    if (auto s = tx->commit(); !s) return core::fail(s.error());
    return changed;
}

}  // namespace vexlo::index
