// People in a real library file: regrouping under the revision counter, the
// confident attachment of new faces, the split of a group, the user's edits
// and the people lists. Faces are seeded as rows with hand-made vectors.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "people/people_sql.hpp"
#include "test_library.hpp"
#include "vexlo/core/faces.hpp"
#include "vexlo/index/people/people_store.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/undo/undo_events.hpp"
#include "vexlo/index/storage/vector_blob.hpp"

namespace vexlo::index {
namespace {

constexpr std::size_t kDims = 16;

// A face of whoever lives on `axis`, made a little different by `mark`.
std::vector<float> face_of(std::size_t axis, std::size_t mark) {
    // The person's axis gets 1 and one of the entries 5 to 15 gets 0.2, then both are divided by
    // sqrt(1 + 0.04) for unit length. Two faces of one person with different marks have similarity
    // 1 / 1.04, about 0.96; two people sharing a mark have 0.04 / 1.04, about 0.04. The axis must
    // stay below 5 to keep clear of the marks.
    std::vector<float> v(kDims, 0.0f);
    v[axis] = 1.0f;
    v[5 + mark % (kDims - 5)] = 0.2f;
    const float len = std::sqrt(1.04f);
    for (float& x : v) x /= len;
    return v;
}
// Similarity exactly `s` to a face on axis 0 without a mark.
std::vector<float> with_similarity(float s, std::size_t other) {
    // The rest of the length goes to another axis, so the vector keeps length 1 and its product
    // with plain(0) is s itself. For s = 0.9 the other entry is about 0.436. Passing 0 for other
    // would overwrite s.
    std::vector<float> v(kDims, 0.0f);
    v[0] = s;
    v[other] = std::sqrt(1.0f - s * s);
    return v;
}
std::vector<float> plain(std::size_t axis) {
    std::vector<float> v(kDims, 0.0f);
    v[axis] = 1.0f;
    return v;
}

// Gives the vector as hex digits for an x'..' blob literal, in the same bytes the store writes.
std::string hex(const std::vector<float>& v) {
    std::string out;
    for (const unsigned char b : vector_blob(v)) out += fmt::format("{:02x}", b);
    return out;
}

// Seeded rows raise the people revision, as every write of faces or people does.
class PeopleTest : public testing::LibraryTest {
protected:
    // The folder is made on first use and kept in folder_, since a test may need its id later.
    // Names count up from p1.jpg.
    std::int64_t new_photo() {
        if (!folder_) folder_ = folder();
        return photo(folder_, fmt::format("p{}.jpg", ++photos_), std::nullopt);
    }
    std::int64_t face(std::int64_t photo_id, const std::vector<float>& v, std::optional<std::int64_t> person = {},
                      bool confirmed = false, double score = 0.9) {
        exec(
            fmt::format("INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id, confirmed) "
                        "VALUES ({}, 0.1, 0.1, 0.2, 0.2, {}, x'{}', {}, {})",
                        photo_id, score, hex(v), person ? std::to_string(*person) : "NULL", confirmed ? 1 : 0));
        exec("UPDATE face_meta SET rev = rev + 1");
        // The highest id is that of the row just inserted, because SQLite gives a new row an id
        // above the largest one present.
        return scalar("SELECT MAX(id) FROM faces");
    }
    std::int64_t person(std::optional<std::string> name, bool confirmed) {
        // The name is put into the SQL as it is, so it must not contain a quote. The centroid
        // starts empty; a test that depends on it has to set it.
        exec(fmt::format("INSERT INTO people(name, confirmed, centroid) VALUES ({}, {}, x'')",
                         name ? "'" + *name + "'" : "NULL", confirmed ? 1 : 0));
        exec("UPDATE face_meta SET rev = rev + 1");
        return scalar("SELECT MAX(id) FROM people");
    }
    std::int64_t rev() { return scalar("SELECT rev FROM face_meta"); }
    std::optional<std::int64_t> person_of(std::int64_t f) {
        return opt_scalar(fmt::format("SELECT person_id FROM faces WHERE id = {}", f));
    }
    std::int64_t count(const std::string& where) { return scalar("SELECT COUNT(*) FROM faces WHERE " + where); }

    std::int64_t folder_ = 0;
    int photos_ = 0;
};

// Three people of four faces on four photos each, and two strangers.
struct Crowd {
    std::vector<std::vector<std::int64_t>> people;
    std::vector<std::int64_t> strangers;
};

class RegroupTest : public PeopleTest {
protected:
    Crowd crowd() {
        Crowd c;
        c.people.resize(3);
        for (std::size_t i = 0; i < 4; ++i) {
            const auto p = new_photo();
            // Each photo shows all three people once. The marks in a photo are i, i + 3 and i + 6,
            // which differ, so faces in one photo have similarity 0 to each other.
            for (std::size_t who = 0; who < 3; ++who) c.people[who].push_back(face(p, face_of(who, i + 3 * who)));
        }
        // The strangers lie on axes nobody else uses, so their similarity to every other face is 0
        // and they cannot join a group.
        c.strangers = {face(new_photo(), plain(3)), face(new_photo(), plain(4))};
        return c;
    }
};

TEST_F(RegroupTest, GroupsThreePeopleAndOrdersTheStrangersOnce) {
    const auto c = crowd();
    const auto before = rev();
    auto applied = PeopleStore(db()).tidy();
    ASSERT_TRUE(applied) << applied.error().log_form();
    EXPECT_TRUE(*applied);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM people WHERE confirmed = 0 AND n = 4"), 3);
    for (const auto& faces : c.people) {
        ASSERT_TRUE(person_of(faces[0]));
        for (const auto f : faces) EXPECT_EQ(person_of(f), person_of(faces[0]));
    }
    EXPECT_NE(person_of(c.people[0][0]), person_of(c.people[1][0]));
    for (const auto f : c.strangers) EXPECT_EQ(person_of(f), std::nullopt);
    // One number checks both ranks: 0 + 1 plus 10 for each of the two rows is 21. Two equal ranks
    // would give 20 or 22, and a missing row 10 or 11.
    EXPECT_EQ(scalar(fmt::format("SELECT SUM(unsure_rank) + 10 * COUNT(*) FROM faces WHERE id IN ({}, {}) "
                                 "AND unsure_rank IN (0, 1)",
                                 c.strangers[0], c.strangers[1])),
              21);
    EXPECT_EQ(count("unsure_rank IS NOT NULL"), 2);
    // The whole regrouping counts as one change, however many faces and people it touched.
    EXPECT_EQ(rev(), before + 1);

    // A second run over the same state keeps every group and changes nothing.
    const auto groups = scalar("SELECT group_concat(id) FROM people");
    // A run that finds nothing to change still reports true, but leaves the revision alone, so
    // readers that watch it need not reload.
    ASSERT_TRUE(PeopleStore(db()).tidy().value_or(false));
    EXPECT_EQ(rev(), before + 1);
    EXPECT_EQ(scalar("SELECT group_concat(id) FROM people"), groups);
}

TEST_F(RegroupTest, AWriterMovingTheRevisionUnderEveryPlanWinsAndNothingIsWritten) {
    crowd();
    int plans = 0;
    // The callback runs after a plan is made and before it is written. Raising the revision there
    // makes each plan out of date; after three plans tidy gives up with false, which is a result
    // and not an error.
    auto applied = PeopleStore(db()).tidy([&] {
        ++plans;
        exec("UPDATE face_meta SET rev = rev + 1");
    });
    ASSERT_TRUE(applied);
    EXPECT_FALSE(*applied);
    EXPECT_EQ(plans, 3);
    // The plans would have made three groups and two ranks. That there are none shows a discarded
    // plan leaves no part of itself behind.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM people"), 0);
    EXPECT_EQ(count("person_id IS NOT NULL OR unsure_rank IS NOT NULL"), 0);
}

TEST_F(RegroupTest, KnownPeopleTakeTheirFacesArtAndRejectionsAside) {
    // Ann is known by one confirmed face; a face like her joins her, one
    // rejected from her does not, an artwork face in a group leaves it.
    const auto ann = person("Ann", true);
    face(new_photo(), plain(0), ann, true);
    // Both faces have similarity 0.9 to Ann's confirmed one, so the rejection row alone decides
    // which of them joins her.
    const auto like = face(new_photo(), with_similarity(0.9f, 1));
    const auto rejected = face(new_photo(), with_similarity(0.9f, 2));
    exec(fmt::format("INSERT INTO face_rejections(face_id, person_id) VALUES ({}, {})", rejected, ann));
    const auto group = person(std::nullopt, false);
    const auto art = face(new_photo(), plain(6), group);
    exec(fmt::format("UPDATE faces SET art = 1, unsure_rank = 9 WHERE id = {}", art));
    ASSERT_TRUE(PeopleStore(db()).tidy().value_or(false));
    EXPECT_EQ(person_of(like), ann);
    EXPECT_EQ(person_of(rejected), std::nullopt);
    EXPECT_EQ(person_of(art), std::nullopt);
    // The artwork face loses its person but keeps the rank of 9 it had, so the ordering of unsure
    // faces passes over artwork.
    EXPECT_EQ(opt_scalar(fmt::format("SELECT unsure_rank FROM faces WHERE id = {}", art)), 9);
    // The artwork face was the group's sole member, so the emptied group is removed with it.
    EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM people WHERE id = {}", group)), 0);
    EXPECT_EQ(scalar(fmt::format("SELECT n FROM people WHERE id = {}", ann)), 2);
}

TEST_F(PeopleTest, NewFacesJoinAKnownPersonOnlyWhenTheMatchIsClear) {
    struct Case {
        const char* what;
        std::vector<float> scores;  // one known person per score
        bool joins;
    };
    // The cases sit close to the limits: a lone match joins at 0.52 but not at 0.49, and 0.60 is
    // refused because the second person is just 0.03 behind.
    const std::vector<Case> cases = {
        {"a lone person at 0.52", {0.52f}, true},
        {"0.60 against 0.57", {0.60f, 0.57f}, false},
        {"a lone person at 0.49", {0.49f}, false},
    };
    for (const auto& c : cases) {
        // People and faces from the case before would count as rivals, so both tables are emptied
        // first.
        exec("DELETE FROM faces; DELETE FROM people; UPDATE face_meta SET rev = rev + 1");
        std::vector<std::int64_t> known;
        for (std::size_t i = 0; i < c.scores.size(); ++i) {
            known.push_back(person(fmt::format("P{}", i), true));
            // Each known person gets a separate second axis, so their scores against the new face
            // are set independently of each other.
            face(new_photo(), with_similarity(c.scores[i], 1 + i), known.back(), true);
        }
        const auto fresh = face(new_photo(), plain(0));
        const auto before = rev();
        auto n = PeopleStore(db()).attach_confident(std::vector<std::int64_t>{fresh});
        ASSERT_TRUE(n) << c.what;
        EXPECT_EQ(*n, c.joins ? 1 : 0) << c.what;
        EXPECT_EQ(person_of(fresh), c.joins ? std::optional(known[0]) : std::nullopt) << c.what;
        // The revision rises when a face was attached and stays when none was, so a call without
        // effect does not make readers reload.
        EXPECT_EQ(rev(), before + (c.joins ? 1 : 0)) << c.what;
    }
}

class SplitTest : public PeopleTest {
protected:
    // A group holding five faces of one person, four of another and two of a third.
    void SetUp() override {
        PeopleTest::SetUp();
        group_ = person(std::nullopt, false);
        const std::size_t sizes[] = {5, 4, 2};
        for (std::size_t who = 0; who < 3; ++who) {
            // The marks start at 0 for each person, so faces of different people may share one,
            // which still leaves them at a similarity of about 0.04.
            for (std::size_t i = 0; i < sizes[who]; ++i)
                parts_[who].push_back(face(new_photo(), face_of(who, i), group_));
        }
    }
    std::int64_t group_ = 0;
    std::vector<std::int64_t> parts_[3];
};

TEST_F(SplitTest, TheGroupKeepsTheLargestPartAndANewPersonTakesTheNext) {
    auto made = PeopleStore(db()).split_group(group_);
    ASSERT_TRUE(made) << made.error().log_form();
    // The two counted are the old group with its five faces and the new person with four. The part
    // of two faces is too small and goes back to having no person.
    EXPECT_EQ(*made, 2u);
    for (const auto f : parts_[0]) EXPECT_EQ(person_of(f), group_);
    const auto second = person_of(parts_[1][0]);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, group_);
    for (const auto f : parts_[1]) EXPECT_EQ(person_of(f), second);
    for (const auto f : parts_[2]) EXPECT_EQ(person_of(f), std::nullopt);
    // Splitting confirms both people and the faces they keep, and the next check finds no assigned
    // face left unconfirmed.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM people WHERE confirmed = 1"), 2);
    EXPECT_EQ(count("person_id IS NOT NULL AND confirmed = 0"), 0);
    EXPECT_EQ(scalar(fmt::format("SELECT n FROM people WHERE id = {}", group_)), 5);

    // A confirmed person is never split.
    EXPECT_EQ(PeopleStore(db()).split_group(*second).value_or(99), 0u);
}

TEST_F(SplitTest, FacesThatLeftTheGroupWhileItWasSplitStayWhereTheyWent) {
    const auto zed = person("Zed", true);
    // The callback runs between working out the parts and writing them. It moves one face from the
    // second part and one from the third to Zed, and the write must leave both alone.
    auto made = PeopleStore(db()).split_group(group_, [&] {
        exec(fmt::format("UPDATE faces SET person_id = {} WHERE id IN ({}, {})", zed, parts_[1][0], parts_[2][0]));
    });
    ASSERT_TRUE(made);
    EXPECT_EQ(person_of(parts_[1][0]), zed);
    EXPECT_EQ(person_of(parts_[2][0]), zed);
    // The face had been planned as part of the new, confirmed person. It stays unconfirmed, so the
    // split did not write its mark to a face that had left.
    EXPECT_EQ(scalar(fmt::format("SELECT confirmed FROM faces WHERE id = {}", parts_[1][0])), 0);
}

TEST_F(PeopleTest, NamingWithAnExistingNameInAnotherCaseJoinsThatPerson) {
    const auto alice = person("Alice", true);
    face(new_photo(), plain(0), alice, true);
    const auto group = person(std::nullopt, false);
    const auto f1 = face(new_photo(), plain(0), group), f2 = face(new_photo(), plain(0), group);
    // The spaces are trimmed and letter case is ignored, so "  alice " finds Alice. The group is
    // merged into her, and the id returned is hers, not the group's.
    auto target = PeopleStore(db()).name_person(group, std::string("  alice "));
    ASSERT_TRUE(target) << target.error().log_form();
    EXPECT_EQ(*target, alice);
    EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM people WHERE id = {}", group)), 0);
    EXPECT_EQ(person_of(f1), alice);
    EXPECT_EQ(person_of(f2), alice);
    // Alice's own face was confirmed before. The two that came with the group are confirmed by the
    // naming.
    EXPECT_EQ(count("confirmed = 1"), 3);
    EXPECT_EQ(PeopleStore(db()).person_name(alice).value(), "Alice");

    // Its own name in other letters is stored as given; a blank name clears it, confirmed still.
    EXPECT_EQ(PeopleStore(db()).name_person(alice, std::string("ALICE")).value(), alice);
    EXPECT_EQ(PeopleStore(db()).person_name(alice).value(), "ALICE");
    EXPECT_EQ(PeopleStore(db()).name_person(alice, std::string(" \t")).value(), alice);
    EXPECT_EQ(PeopleStore(db()).person_name(alice).value(), std::nullopt);
    EXPECT_EQ(scalar(fmt::format("SELECT confirmed FROM people WHERE id = {}", alice)), 1);
}

TEST_F(PeopleTest, EditsThatCannotBeDoneChangeNothing) {
    const auto ann = person("Ann", true);
    const auto bob = person("Bob", true);
    const auto f = face(new_photo(), plain(0), ann, true);
    const auto other = face(new_photo(), plain(0), bob, true);
    const auto before = rev();

    // There is no person 999, so the move fails and the face must stay with Ann.
    EXPECT_FALSE(PeopleStore(db()).move_faces({f}, 999));
    EXPECT_EQ(person_of(f), ann);
    EXPECT_EQ(PeopleStore(db()).new_person_from_faces({}, std::nullopt).error(),
              core::VexloError::db("no faces to start a person from"));
    EXPECT_EQ(PeopleStore(db()).set_person_cover(ann, other).error(),
              core::VexloError::invalid("That face is not one of this person's."));
    // An empty list succeeds without raising the revision. The four methods share one signature,
    // which lets the loop take them as member pointers.
    for (const auto& edit : {&PeopleStore::ignore_faces, &PeopleStore::unignore_faces, &PeopleStore::reject_faces,
                             &PeopleStore::confirm_faces}) {
        EXPECT_TRUE((PeopleStore(db()).*edit)({}));
    }
    EXPECT_TRUE(PeopleStore(db()).move_faces({}, ann));
    EXPECT_EQ(rev(), before);
    EXPECT_TRUE(PeopleStore(db()).set_person_cover(ann, std::nullopt));
    EXPECT_TRUE(PeopleStore(db()).set_person_cover(ann, f));
    // Clearing or setting a cover changes no face's person, and it does not raise the revision.
    EXPECT_EQ(rev(), before);
}

TEST_F(PeopleTest, MovingAndRejectingKeepTheRejectionsTrue) {
    const auto ann = person("Ann", true);
    const auto group = person(std::nullopt, false);
    const auto f = face(new_photo(), plain(0), ann, true);
    const auto g = face(new_photo(), plain(0), group);
    // Rejecting takes the face from Ann and records the pair, so that a later regrouping does not
    // hand it back to her.
    ASSERT_TRUE(PeopleStore(db()).reject_faces({f}));
    EXPECT_EQ(person_of(f), std::nullopt);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM face_rejections"), 1);
    // Into an unconfirmed group the face stays unconfirmed; the group it left goes.
    ASSERT_TRUE(PeopleStore(db()).move_faces({g}, ann));
    EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM people WHERE id = {}", group)), 0);
    // Moving the rejected face to Ann by hand overrules the earlier rejection, so its row is
    // removed. If it stayed, the face would be both hers and rejected from her.
    ASSERT_TRUE(PeopleStore(db()).move_faces({f}, ann));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM face_rejections"), 0);
    EXPECT_EQ(count("confirmed = 1"), 2);
}

TEST_F(PeopleTest, UndoingAMoveRecomputesBothPeopleAndRaisesTheRevision) {
    const auto ann = person("Ann", true);
    const auto bob = person("Bob", true);
    const auto f1 = face(new_photo(), plain(0), ann, true), f2 = face(new_photo(), plain(1), ann, true);
    face(new_photo(), plain(2), bob, true);
    // The move runs inside an undoable step, which is what lets the undo below put the faces back.
    ASSERT_TRUE(db().undoable("Moved 2 faces to Bob", false, [&] {
        return PeopleStore(db()).move_faces({f1, f2}, bob);
    }));
    EXPECT_EQ(scalar(fmt::format("SELECT n FROM people WHERE id = {}", bob)), 3);
    const auto before = rev();
    ASSERT_TRUE(db().undo());
    // The revision must go up on undo and not return to its earlier value. A reader that had noted
    // the earlier number would otherwise take its old data for current.
    EXPECT_GT(rev(), before);
    EXPECT_EQ(person_of(f1), ann);
    // The face counts of both people are worked out again: Ann goes from none back to 2, Bob from
    // 3 back to 1.
    EXPECT_EQ(scalar(fmt::format("SELECT n FROM people WHERE id = {}", ann)), 2);
    EXPECT_EQ(scalar(fmt::format("SELECT n FROM people WHERE id = {}", bob)), 1);
}

TEST_F(PeopleTest, PhotosLeavingWithTheirFacesRaiseTheRevision) {
    const auto group = person(std::nullopt, false);
    const auto p = new_photo();
    face(p, plain(0), group);
    // A changed file loses its faces.
    auto before = rev();
    core::PhotoMeta m;
    // The path is that of the first photo new_photo makes, so this updates the seeded row and does
    // not add a second one.
    ASSERT_TRUE(PhotoStore(db()).upsert_photo(folder_, "/photos/p1.jpg", 555, 1'700'000'000'000, m));
    EXPECT_EQ(count("1"), 0);
    EXPECT_EQ(rev(), before + 1);
    // The face was its group's last, so the group goes too, within the same single step of the
    // revision.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM people"), 0);
    // So does a removed folder.
    face(new_photo(), plain(0));
    // Seeding the face raised the revision again, so the starting value is read anew.
    before = rev();
    ASSERT_TRUE(FolderStore(db()).remove_folder(folder_));
    EXPECT_EQ(rev(), before + 1);
}

TEST_F(PeopleTest, UnsortedFacesComeInReviewOrderAndSuggestedOnesFirstOnceSomeoneIsNamed) {
    std::vector<std::int64_t> faces;
    for (int i = 0; i < 4; ++i) faces.push_back(face(new_photo(), plain(std::size_t(1 + i))));
    // The rank is 3 minus the face's place in the list, so the four faces get 3, 2, 1 and 0 and
    // come in reverse. Skipping one and taking two gives faces[2] and faces[1].
    exec(fmt::format("UPDATE faces SET unsure_rank = 3 - id + {} WHERE id >= {}", faces[0], faces[0]));
    auto page = PeopleStore(db()).unsorted_faces(1, 2);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 2u);
    EXPECT_EQ((*page)[0].tile.id, faces[2]);
    EXPECT_EQ((*page)[1].tile.id, faces[1]);
    EXPECT_FALSE((*page)[0].suggestion);

    const auto ann = person("Ann", true);
    face(new_photo(), with_similarity(0.45f, 6), ann, true);
    // The face now matches Ann's at 0.45, enough for a suggestion, so it comes first although its
    // rank is 2. The others follow by rank, starting with faces[3] at 0.
    exec(fmt::format("UPDATE faces SET embedding = x'{}' WHERE id = {}", hex(plain(0)), faces[1]));
    exec("UPDATE face_meta SET rev = rev + 1");
    auto all = PeopleStore(db()).unsorted_faces(0, 10);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 4u);
    EXPECT_EQ((*all)[0].tile.id, faces[1]);
    ASSERT_TRUE((*all)[0].suggestion);
    EXPECT_EQ((*all)[0].suggestion->person_id, ann);
    EXPECT_EQ((*all)[0].suggestion->name, "Ann");
    EXPECT_EQ((*all)[1].tile.id, faces[3]);
    // A face rejected from Ann is never suggested for her.
    exec(fmt::format("INSERT INTO face_rejections VALUES ({}, {}); UPDATE face_meta SET rev = rev + 1", faces[1], ann));
    const auto again = PeopleStore(db()).unsorted_faces(0, 10);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->front().suggestion);
}

// The unsorted faces as a plain reading gives them: every face in list
// order, each ranked against the named people, suggested ones first.
std::vector<core::UnsortedFace> plain_unsorted(Db& db, std::int64_t offset, std::int64_t limit) {
    // This is the slow reference for unsorted_faces. It ranks each unsorted face afresh from the
    // tables and keeps nothing between calls, so it cannot be out of date.
    auto c = test_writer(db);
    const auto anchors = people::anchors_of(*c, true).value();
    const auto refs = people::anchor_refs(anchors);
    const auto rejections = people::rejections_of(*c).value();
    const auto names = people::names_of_people(*c).value();
    // Ranked faces come first by rank, since "IS NULL" is 0 for them. The rest follow by score
    // times area, largest first, and the id settles ties so that pages do not overlap. "IS NOT 1"
    // also lets a NULL art value through.
    auto st = c->prepare(
        "SELECT f.id, f.photo_id, h.mtime, h.size, f.x, f.y, f.w, f.h, f.embedding FROM faces f JOIN photos h "
        "ON h.id = f.photo_id AND h.missing = 0 AND h.dup = 0 WHERE f.person_id IS NULL AND f.art IS NOT 1 AND "
        "f.ignored = 0 ORDER BY f.unsure_rank IS NULL, f.unsure_rank, f.score * f.w * f.h DESC, f.id");
    std::vector<core::UnsortedFace> all;
    while (st.value().step().value()) {
        core::UnsortedFace f{people::row_to_tile(*st), std::nullopt};
        const auto r = rejections.find(f.tile.id);
        // People the face was rejected from are passed along to be left out, so the next best one
        // can still be suggested.
        const auto ranked = regroup::rank_people(blob_vector(st->blob(8)), refs,
                                                 r == rejections.end() ? std::vector<std::int64_t>{} : r->second, 3);
        // The best match alone is used, and below 0.40 the face gets no suggestion.
        if (!ranked.empty() && ranked[0].second >= 0.40f) {
            const auto name = names.find(ranked[0].first);
            f.suggestion = core::Suggestion{
                ranked[0].first, name == names.end() ? std::nullopt : std::optional(name->second), ranked[0].second};
        }
        all.push_back(std::move(f));
    }
    // The stable partition moves suggested faces to the front and keeps the list order within both
    // halves; they are not sorted by score.
    if (!refs.empty())
        std::stable_partition(all.begin(), all.end(), [](const auto& f) { return f.suggestion.has_value(); });
    else
        for (auto& f : all) f.suggestion.reset();
    // Without anyone named the database pages, where a negative limit is none.
    const auto from = std::min<std::size_t>(std::size_t(std::max<std::int64_t>(offset, 0)), all.size());
    // A negative limit gives an empty page when there are people to rank against, and the whole
    // rest of the list when there are none. Both ends are capped at the list's size, so an offset
    // past the end gives an empty page.
    const auto to = refs.empty() && limit < 0
                        ? all.size()
                        : std::min(all.size(), from + std::size_t(std::max<std::int64_t>(limit, 0)));
    return {all.begin() + std::ptrdiff_t(from), all.begin() + std::ptrdiff_t(to)};
}

TEST_F(PeopleTest, UnsortedFacesFollowEveryChangeAsAPlainReadingDoes) {
    const auto ann = person("Ann", true), bob = person("Bob", true), group = person(std::nullopt, false);
    for (std::size_t i = 0; i < 4; ++i) {
        face(new_photo(), face_of(1, i), ann, true);
        face(new_photo(), face_of(2, i), bob, true);
    }
    std::vector<std::int64_t> loose, grouped;
    for (std::size_t i = 0; i < 40; ++i) {
        const std::size_t who = i % 4;  // Ann's, Bob's, a stranger's on axis 3 or 4
        // The axes 1 to 4 take turns, so half of the loose faces resemble Ann or Bob and half
        // resemble nobody named. The scores run from 0.5 to 0.9.
        loose.push_back(face(new_photo(), face_of(who + 1, i + 7), std::nullopt, false, 0.5 + double(i % 5) / 10));
        if (i % 6 == 0) grouped.push_back(face(new_photo(), face_of(who + 1, i + 3), group));
    }
    // About a third of the loose faces get ranks from 0 to 6 with repeats and the others stay
    // NULL, so ties and missing ranks both occur.
    exec(fmt::format("UPDATE faces SET unsure_rank = id % 7 WHERE id % 3 = 0 AND id >= {}", loose[0]));
    // On the handle that ranked them, then on one just opened, which starts from the file's copy.
    const auto check = [&](const char* step) {
        for (const bool opened : {false, true}) {
            if (opened) reopen();
            for (const auto& [offset, limit] : {std::pair<std::int64_t, std::int64_t>{0, 5},
                                                {3, 9},
                                                {0, 1000},
                                                {17, 4},
                                                {60, 10},
                                                {-2, 3},
                                                {2, -1}}) {
                auto got = PeopleStore(db()).unsorted_faces(offset, limit);
                ASSERT_TRUE(got) << step;
                // The reference is computed for the page just asked, from the same state of the
                // file.
                const auto want = plain_unsorted(db(), offset, limit);
                ASSERT_EQ(got->size(), want.size()) << step << " at " << offset << (opened ? " opened" : "");
                for (std::size_t i = 0; i < want.size(); ++i) {
                    EXPECT_EQ((*got)[i].tile.id, want[i].tile.id) << step << " at " << offset << "+" << i;
                    EXPECT_EQ((*got)[i].suggestion, want[i].suggestion) << step << " at " << offset << "+" << i;
                }
            }
        }
    };
    check("first");
    // One face like Ann's, which should get a suggestion, and one on axis 3, which should not.
    face(new_photo(), face_of(1, 30));
    face(new_photo(), face_of(3, 31));
    check("new faces");
    exec(fmt::format("UPDATE faces SET person_id = NULL WHERE id = {}", grouped[0]));
    exec(fmt::format("DELETE FROM people WHERE id = {}", group));  // its faces lose their person
    check("faces left their group");
    // loose[0] lies on Ann's axis and loose[1] on Bob's, so each is rejected from the one person
    // it resembles and loses its suggestion. Taking back the first must bring that one back.
    exec(fmt::format("INSERT INTO face_rejections VALUES ({}, {}), ({}, {})", loose[0], ann, loose[1], bob));
    check("rejections");
    exec(fmt::format("DELETE FROM face_rejections WHERE face_id = {}", loose[0]));
    check("a rejection taken back");
    // loose[5] lies on Bob's axis. It leaves the unsorted list and at the same time gives Bob one
    // more face to compare others with.
    exec(fmt::format("UPDATE faces SET confirmed = 1, person_id = {} WHERE id = {}", bob, loose[5]));
    check("Bob has another face");
    // A new name must show in suggestions already worked out, though no vector changed.
    exec(fmt::format("UPDATE people SET name = 'Cy' WHERE id = {}", ann));
    exec(fmt::format("UPDATE people SET hidden = 1 WHERE id = {}", bob));
    check("renamed and hidden");
    exec(fmt::format("UPDATE faces SET art = 1 WHERE id = {}; UPDATE faces SET ignored = 1 WHERE id = {}", loose[8],
                     loose[9]));
    exec(fmt::format("UPDATE photos SET missing = 1 WHERE id = (SELECT photo_id FROM faces WHERE id = {})", loose[10]));
    // loose[11] was on axis 4, like nobody named. With a vector on axis 1 it now resembles Ann and
    // moves to the suggested ones.
    exec(fmt::format("UPDATE faces SET embedding = x'{}' WHERE id = {}", hex(face_of(1, 2)), loose[11]));
    exec(fmt::format("DELETE FROM faces WHERE id = {}", loose[12]));
    check("artwork, ignored, missing, a new vector, a face gone");
    // What a just-opened library lists is the file's copy.
    exec("UPDATE face_suggestions SET score = 0.875");
    reopen();
    auto kept = PeopleStore(db()).unsorted_faces(0, 1000);
    ASSERT_TRUE(kept && kept->front().suggestion);
    EXPECT_EQ(kept->front().suggestion->score, 0.875f);
    // With Ann nameless and Bob hidden no one is left to suggest. The planted scores vanish with
    // the suggestions, and the negative limit now returns the whole rest of the list.
    exec(fmt::format("UPDATE people SET name = NULL WHERE id = {}", ann));
    check("nobody named");
}

TEST_F(PeopleTest, AChosenCoverLeadsTheSamplesWhileItIsTheirsAndVisible) {
    const auto group = person(std::nullopt, false);
    std::vector<std::int64_t> faces;
    for (std::size_t i = 0; i < 151; ++i) faces.push_back(face(new_photo(), face_of(0, i), group, false, 0.9));
    // Samples come from the 150 heaviest faces: the lightest is never one.
    exec(fmt::format("UPDATE faces SET score = 0.01 WHERE id = {}", faces.back()));
    // The cover is the lightest of 151 faces, so it can be among the samples by being chosen and
    // not by its weight.
    ASSERT_TRUE(PeopleStore(db()).set_person_cover(group, faces.back()));
    auto groups = PeopleStore(db()).list_face_people(core::FaceView::Groups);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    // The seven are the chosen cover plus six others. Once its photo is hidden, the cover drops
    // out, six remain, and the photo count falls to 150.
    EXPECT_EQ(groups->front().samples.size(), 7u);
    EXPECT_EQ(groups->front().samples.front(), faces.back());
    EXPECT_TRUE(groups->front().custom_cover);
    EXPECT_EQ(groups->front().photos, 151);

    exec(fmt::format("UPDATE photos SET hidden = 1 WHERE id = (SELECT photo_id FROM faces WHERE id = {})",
                     faces.back()));
    groups = PeopleStore(db()).list_face_people(core::FaceView::Groups);
    ASSERT_TRUE(groups);
    EXPECT_FALSE(groups->front().custom_cover);
    EXPECT_EQ(groups->front().samples.size(), 6u);
    EXPECT_EQ(groups->front().photos, 150);
}

TEST_F(PeopleTest, DoubtfulFacesLeastLikeThePersonFirst) {
    const auto ann = person("Ann", true);
    const auto far = face(new_photo(), with_similarity(0.2f, 1), ann, true);
    const auto near = face(new_photo(), plain(0), ann, false);
    const auto mid = face(new_photo(), with_similarity(0.7f, 2), ann, false);
    // Doubt is measured against the stored centroid, which person() leaves empty. With plain(0)
    // the similarities are 0.2 for far, 0.7 for mid and 1 for near.
    exec(fmt::format("UPDATE people SET centroid = x'{}' WHERE id = {}", hex(plain(0)), ann));
    auto ids = [&](core::FaceOrder order, std::int64_t offset, std::int64_t limit) {
        std::vector<std::int64_t> out;
        const auto tiles = PeopleStore(db()).faces_of_person(ann, offset, limit, order);
        // EXPECT is used because ASSERT returns without a value and cannot stand in a lambda that
        // returns one.
        EXPECT_TRUE(tiles);
        for (const auto& t : tiles.value()) out.push_back(t.id);
        return out;
    };
    EXPECT_EQ(ids(core::FaceOrder::Doubtful, 0, 10), (std::vector<std::int64_t>{far, mid, near}));
    // The unchecked order lists unconfirmed faces alone, so far, which is confirmed, is missing
    // although it is the least alike.
    EXPECT_EQ(ids(core::FaceOrder::Unchecked, 0, 10), (std::vector<std::int64_t>{mid, near}));
    EXPECT_EQ(ids(core::FaceOrder::Doubtful, 1, 1), (std::vector<std::int64_t>{mid}));
    EXPECT_EQ(ids(core::FaceOrder::Best, 0, 10).size(), 3u);
    // An unknown person gives an empty list, not an error.
    EXPECT_TRUE(PeopleStore(db()).faces_of_person(999, 0, 10, core::FaceOrder::Doubtful).value().empty());
}

}  // namespace
}  // namespace vexlo::index
