// The user's people edits. Each holds the writer for one transaction that
// ends by raising the people revision, so a regrouping planned before it is
// planned again; a failure leaves nothing of the edit. Face id lists travel
// as one bound JSON array.
#include <algorithm>

#include <fmt/format.h>

#include "storage/shared_queries.hpp"
#include "people/people_sql.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/people/people_store.hpp"
#include "vexlo/index/storage/db.hpp"

namespace vexlo::index {

namespace {

constexpr const char* kNotTheirs = "That face is not one of this person's.";

// Runs `body` in one transaction on the held connection.
template <class F>
auto in_edit(sql::Connection& conn, F&& body) -> decltype(body()) {
    // `body` must return a Status or Result, since its type is also the type of the failures made
    // here. A failed body returns before the commit, which is what drops everything it had
    // written.
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return core::fail(tx.error());
    auto result = body();
    if (!result) return result;
    if (auto st = tx->commit(); !st) return core::fail(st.error());
    return result;
}

// The name trimmed of white space; none when blank.
std::optional<std::string> clean_name(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    // `t` may only view the text of `name`, so the result is copied into a string of its own. "
    // Ann " becomes "Ann", and a name of nothing but spaces counts as no name.
    const auto t = core::trim_white_space(*name);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Reads a person's confirmed flag. An id without a row is an error rather than 0, which keeps
// give_faces from pointing faces at a person who does not exist.
Result<std::int64_t> confirmed_of(sql::Connection& conn, std::int64_t person) {
    auto confirmed = first_row(query(conn, "SELECT confirmed FROM people WHERE id = ?1", person), col0);
    if (!confirmed) return core::fail(confirmed.error());
    if (!*confirmed) return core::fail(sql::db_err(fmt::format("no person {}", person)));
    return **confirmed;
}

// Gives the faces to the person in its confirmed state, ends their ignored
// mark and their rejection by it.
Status give_faces(sql::Connection& conn, const std::string& ids, std::int64_t person) {
    // Read before anything is written: the flag is copied onto the faces below, so faces given to
    // a confirmed person are confirmed at once and those given to an unconfirmed one are not.
    auto confirmed = confirmed_of(conn, person);
    if (!confirmed) return core::fail(confirmed.error());
    if (auto st = run(conn,
                      "UPDATE faces SET person_id = ?1, confirmed = ?2, ignored = 0 "
                      "WHERE id IN (SELECT value FROM json_each(?3))",
                      person, *confirmed, ids);
        !st)
        return st;
    // Only the rejection by this person is lifted; the faces keep their rejections by others.
    return run(conn,
               "DELETE FROM face_rejections WHERE person_id = ?1 AND face_id IN (SELECT value FROM json_each(?2))",
               person, ids);
}

// Recomputes the people the faces left (then the target), prunes, raises the revision.
Status settle_people(sql::Connection& conn, const std::vector<std::int64_t>& former,
                     std::optional<std::int64_t> target) {
    // The target is left to the step after the loop so that it is recomputed once, even when some
    // of the faces were already its own. Without a target the comparison is false for every id and
    // no one is skipped.
    for (const auto p : former) {
        if (p == target) continue;
        if (auto st = people::recompute_person(conn, p); !st) return st;
    }
    if (target) {
        if (auto st = people::recompute_person(conn, *target); !st) return st;
    }
    if (auto st = people::prune_people(conn); !st) return st;
    return people::bump_rev(conn);
}

}  // namespace

// An empty list returns before a transaction is opened and leaves the revision as it was. The
// former people have to be read before give_faces, which overwrites the person_id they are found
// by.
Status PeopleStore::move_faces(const std::vector<std::int64_t>& faces, std::int64_t person) const {
    if (faces.empty()) return {};
    auto c = conn();
    sql::Connection& db = *c;
    const auto ids = sql::id_list(faces);
    return in_edit(db, [&]() -> Status {
        auto former = people::people_of_faces(db, faces);
        if (!former) return core::fail(former.error());
        if (auto st = give_faces(db, ids, person); !st) return st;
        return settle_people(db, *former, person);
    });
}

// Returns the id under which the person lives on, which can differ from the one passed in: naming
// person 7 "Ann" while person 3 holds that name merges 7 into 3 and returns 3. Callers must go on
// with the returned id. A blank name clears the stored one and leaves the confirmed flag alone.
Result<std::int64_t> PeopleStore::name_person(std::int64_t person, const std::optional<std::string>& name) const {
    const auto named = clean_name(name);
    auto c = conn();
    sql::Connection& db = *c;
    return in_edit(db, [&]() -> Result<std::int64_t> {
        if (!named) {
            if (auto st = run(db, "UPDATE people SET name = NULL WHERE id = ?1", person); !st)
                return core::fail(st.error());
            if (auto st = people::bump_rev(db); !st) return core::fail(st.error());
            return person;
        }
        auto other = people::same_name(db, *named, person);
        if (!other) return core::fail(other.error());
        std::int64_t target = person;
        if (*other) {
            // The one who has the name already takes this one in, name as stored.
            if (auto st = people::merge_in(db, person, **other); !st) return core::fail(st.error());
            target = **other;
        } else if (auto st = run(db, "UPDATE people SET name = ?2 WHERE id = ?1", person, *named); !st) {
            return core::fail(st.error());
        }
        // Confirms the person who ends up with the name, so after a merge this is the earlier
        // holder and not `person`.
        if (auto st = people::confirm_in(db, target); !st) return core::fail(st.error());
        if (auto st = people::bump_rev(db); !st) return core::fail(st.error());
        return target;
    });
}

// The order of the arguments matters: the first person is taken in by the second, as in
// name_person.
Status PeopleStore::assign_group(std::int64_t from, std::int64_t into) const {
    auto c = conn();
    sql::Connection& db = *c;
    return in_edit(db, [&]() -> Status {
        if (auto st = people::merge_in(db, from, into); !st) return st;
        return people::bump_rev(db);
    });
}

Status PeopleStore::confirm_person(std::int64_t person) const {
    auto c = conn();
    sql::Connection& db = *c;
    return in_edit(db, [&]() -> Status {
        if (auto st = people::confirm_in(db, person); !st) return st;
        return people::bump_rev(db);
    });
}

Status PeopleStore::hide_person(std::int64_t person) const {
    auto c = conn();
    sql::Connection& db = *c;
    return in_edit(db, [&]() -> Status {
        if (auto st = run(db, "UPDATE people SET hidden = 1 WHERE id = ?1", person); !st) return st;
        // Hidden people are confirmed: regrouping leaves their faces where they are.
        if (auto st = people::confirm_in(db, person); !st) return st;
        return people::bump_rev(db);
    });
}

// Undoes hiding. A named person stays confirmed together with their faces, while an unnamed one
// loses the confirmation that hide_person gave.
Status PeopleStore::unhide_person(std::int64_t person) const {
    auto c = conn();
    sql::Connection& db = *c;
    return in_edit(db, [&]() -> Status {
        if (auto st = run(db, "UPDATE people SET hidden = 0 WHERE id = ?1", person); !st) return st;
        // An unnamed group goes back to regrouping, every face unconfirmed.
        if (auto st = run(db, "UPDATE people SET confirmed = 0 WHERE id = ?1 AND name IS NULL", person); !st) return st;
        // Depends on the update before it, because the subquery reads the person's new confirmed
        // value. For a named person that is still 1, so no face changes; for an unnamed one it is
        // now 0 and all of the person's faces are reset.
        if (auto st = run(db,
                          "UPDATE faces SET confirmed = 0 WHERE person_id = ?1 "
                          "AND (SELECT confirmed FROM people WHERE id = ?1) = 0",
                          person);
            !st)
            return st;
        return people::bump_rev(db);
    });
}

Status PeopleStore::ignore_faces(const std::vector<std::int64_t>& faces) const {
    if (faces.empty()) return {};
    auto c = conn();
    sql::Connection& db = *c;
    return in_edit(db, [&]() -> Status {
        // Has to come before the update, which sets person_id to NULL and with it loses whom the
        // faces belonged to.
        auto former = people::people_of_faces(db, faces);
        if (!former) return core::fail(former.error());
        if (auto st = run(db,
                          "UPDATE faces SET ignored = 1, person_id = NULL, confirmed = 0 "
                          "WHERE id IN (SELECT value FROM json_each(?1))",
                          sql::id_list(faces));
            !st)
            return st;
        return settle_people(db, *former, std::nullopt);
    });
}

// The faces come back without a person, as ignore_faces cleared it and nothing restores it. No
// person gains or loses a face here, so raising the revision is enough and no one is recomputed.
Status PeopleStore::unignore_faces(const std::vector<std::int64_t>& faces) const {
    if (faces.empty()) return {};
    auto c = conn();
    sql::Connection& db = *c;
    return in_edit(db, [&]() -> Status {
        if (auto st = run(db, "UPDATE faces SET ignored = 0 WHERE id IN (SELECT value FROM json_each(?1))",
                          sql::id_list(faces));
            !st)
            return st;
        return people::bump_rev(db);
    });
}

Status PeopleStore::reject_faces(const std::vector<std::int64_t>& faces) const {
    if (faces.empty()) return {};
    auto c = conn();
    sql::Connection& db = *c;
    const auto ids = sql::id_list(faces);
    return in_edit(db, [&]() -> Status {
        // The rejection takes the person from the face's own row, so it must be stored before
        // person_id is cleared below. Faces without a person add no row, and OR IGNORE lets a pair
        // that is already stored pass without an error.
        if (auto st = run(db,
                          "INSERT OR IGNORE INTO face_rejections(face_id, person_id) SELECT id, person_id FROM faces "
                          "WHERE person_id IS NOT NULL AND id IN (SELECT value FROM json_each(?1))",
                          ids);
            !st)
            return st;
        auto former = people::people_of_faces(db, faces);
        if (!former) return core::fail(former.error());
        if (auto st = run(
                db, "UPDATE faces SET person_id = NULL, confirmed = 0 WHERE id IN (SELECT value FROM json_each(?1))",
                ids);
            !st)
            return st;
        return settle_people(db, *former, std::nullopt);
    });
}

// Faces without a person are passed over, since there is no membership to confirm. The faces stay
// with their people, so no one is recomputed.
Status PeopleStore::confirm_faces(const std::vector<std::int64_t>& faces) const {
    if (faces.empty()) return {};
    auto c = conn();
    sql::Connection& db = *c;
    return in_edit(db, [&]() -> Status {
        if (auto st = run(db,
                          "UPDATE faces SET confirmed = 1 WHERE person_id IS NOT NULL "
                          "AND id IN (SELECT value FROM json_each(?1))",
                          sql::id_list(faces));
            !st)
            return st;
        return people::bump_rev(db);
    });
}

// Starts a person from the faces, or adds them to the one who already has the given name. The
// returned id is therefore not necessarily a new one.
Result<std::int64_t> PeopleStore::new_person_from_faces(const std::vector<std::int64_t>& faces,
                                                        const std::optional<std::string>& name) const {
    if (faces.empty()) return core::fail(sql::db_err("no faces to start a person from"));
    const auto named = clean_name(name);
    auto c = conn();
    sql::Connection& db = *c;
    return in_edit(db, [&]() -> Result<std::int64_t> {
        auto former = people::people_of_faces(db, faces);
        if (!former) return core::fail(former.error());
        std::optional<std::int64_t> target;
        if (named) {
            // There is no person yet to pass along as name_person does, so -1 takes that place.
            auto existing = people::same_name(db, *named, -1);
            if (!existing) return core::fail(existing.error());
            target = *existing;
        }
        if (!target) {
            auto made = people::new_person_in(db, faces.front());
            if (!made) return core::fail(made.error());
            target = *made;
            // The new person is confirmed even without a name. This must precede give_faces, which
            // reads the flag from this row and copies it to the faces.
            if (auto st = run(db, "UPDATE people SET name = ?2, confirmed = 1 WHERE id = ?1", *target, named); !st)
                return core::fail(st.error());
        }
        if (auto st = give_faces(db, sql::id_list(faces), *target); !st) return core::fail(st.error());
        if (auto st = settle_people(db, *former, target); !st) return core::fail(st.error());
        return *target;
    });
}

// Without a face the stored choice is cleared. This is a single update outside in_edit and does
// not raise the revision; no face changes its person here.
Status PeopleStore::set_person_cover(std::int64_t person, std::optional<std::int64_t> face) const {
    auto c = conn();
    sql::Connection& db = *c;
    if (face) {
        // A cover must be one of the person's own faces. The connection stays held from this check
        // to the update.
        auto holds = first_row(
            query(db, "SELECT EXISTS(SELECT 1 FROM faces WHERE id = ?1 AND person_id = ?2)", *face, person), col0);
        if (!holds) return core::fail(holds.error());
        if (holds->value_or(0) == 0) return core::fail(core::VexloError::invalid(kNotTheirs));
    }
    return run(db, "UPDATE people SET cover_face = ?2 WHERE id = ?1", person, face);
}

}  // namespace vexlo::index
