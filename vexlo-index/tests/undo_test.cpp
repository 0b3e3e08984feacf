/*
 * Changes library rows inside undoable actions and checks what undo and redo then do to the rows,
 * the journal, the two stacks and the announced events. Db::undoable runs a callback, gathers the
 * tracked rows it changed in temp.undo_journal and puts the action on the undo stack; undo and
 * redo replay those rows and move the action to the other stack. A replay needs the rows to be as
 * the last step left them, otherwise it refuses and the action is dropped. Plain exec calls stand
 * for changes made outside undo.
 */
#include <gtest/gtest.h>

#include <thread>

#include "test_library.hpp"
#include "test_writer.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/undo/undo.hpp"
#include "vexlo/index/browse/view_filter.hpp"

namespace vexlo::index {
namespace {

using Ids = std::vector<std::int64_t>;
using undo::UndoEvent;
using undo::UndoState;

class Undo : public testing::LibraryTest {
protected:
    // The base class sets up the library first, since listen() and photo() need it. The photos are
    // added outside an undoable action, so the tests start with empty stacks and no events.
    void SetUp() override {
        LibraryTest::SetUp();
        listen();
        f_ = folder();
        for (int i = 0; i < 3; ++i) ids_.push_back(photo(f_, "p" + std::to_string(i) + ".jpg", T + i));
    }

    void listen() {
        // Events are kept as JSON text, so the tests compare the exact payload, including the
        // order of its fields.
        db().set_undo_listener([this](const UndoEvent& e) { events_.push_back(core::json::write(e)); });
    }

    // Runs SQL as an undoable change through the locked writer.
    Status change(const std::string& label, const std::string& sql, bool quiet = false) {
        return db().undoable(label, quiet, [&]() -> Status {
            // The writer is held only inside the callback and is released when the callback
            // returns, before undoable finishes the action.
            auto c = test_writer(db());
            return c->exec(sql);
        });
    }

    // Empties the list as it returns it, so each check sees only the events since the last one.
    std::vector<std::string> take_events() { return std::exchange(events_, {}); }
    // The temp schema belongs to a single connection, so the journal does not outlive it.
    std::int64_t journal_rows() { return scalar("SELECT COUNT(*) FROM temp.undo_journal"); }
    std::string text(const std::string& sql) {
        auto c = test_writer(db());
        // SQL NULL comes back as a marker, so that it can be told from an empty text.
        return c->query_text(sql).value().value_or("<null>");
    }

    std::int64_t f_ = 0;
    Ids ids_;
    std::vector<std::string> events_;
};

TEST_F(Undo, HideUndoRedoAnnounceExactPayloads) {
    auto hid = db().undoable("Hid 3 photos", false, [&] { return PhotoStore(db()).hide(ids_); });
    ASSERT_TRUE(hid);
    EXPECT_EQ(*hid, 3);
    EXPECT_EQ(take_events(),
              (std::vector<std::string>{R"({"what":"done","label":"Hid 3 photos","note":true,"tables":["photos"],)"
                                        R"("state":{"undo":"Hid 3 photos","redo":null}})"}));
    EXPECT_EQ(db().undo_state(), (UndoState{"Hid 3 photos", std::nullopt}));

    // The result has two layers: the outer one fails when the step is refused, the inner one is
    // empty when there is nothing to undo. Both are checked before the event is read.
    auto undone = db().undo();
    ASSERT_TRUE(undone);
    ASSERT_TRUE(*undone);
    // The state inside the event is the one after the step: the label has already moved to the
    // redo side.
    EXPECT_EQ(**undone, (UndoEvent{"undone", "Hid 3 photos", true, {"photos"}, {std::nullopt, "Hid 3 photos"}}));
    EXPECT_EQ(scalar("SELECT SUM(hidden) FROM photos"), 0);
    EXPECT_EQ(take_events(),
              (std::vector<std::string>{R"({"what":"undone","label":"Hid 3 photos","note":true,"tables":["photos"],)"
                                        R"("state":{"undo":null,"redo":"Hid 3 photos"}})"}));

    ASSERT_TRUE(db().redo().value());
    EXPECT_EQ(scalar("SELECT SUM(hidden) FROM photos"), 3);
    EXPECT_EQ(take_events(),
              (std::vector<std::string>{R"({"what":"redone","label":"Hid 3 photos","note":true,"tables":["photos"],)"
                                        R"("state":{"undo":"Hid 3 photos","redo":null}})"}));
    EXPECT_EQ(core::json::write(db().undo_state()), R"({"undo":"Hid 3 photos","redo":null})");
}

TEST_F(Undo, QuietChangesAreKeptWithoutANote) {
    ASSERT_TRUE(change("Picked a photo",
                       "INSERT INTO picks(photo_id, picked_at) VALUES (" + std::to_string(ids_[0]) + ", 5)", true));
    // A quiet change turns off only the note; the action is still announced and can be undone.
    EXPECT_EQ(take_events(),
              (std::vector<std::string>{R"({"what":"done","label":"Picked a photo","note":false,"tables":["picks"],)"
                                        R"("state":{"undo":"Picked a photo","redo":null}})"}));
}

TEST_F(Undo, EmptyStacksGiveNoEventAndNoError) {
    // value() would throw or abort on an error, so these lines also show that an empty stack is a
    // success with no event inside.
    EXPECT_FALSE(db().undo().value());
    EXPECT_FALSE(db().redo().value());
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(db().undo_state(), UndoState{});
}

TEST_F(Undo, TablesAreListedAlphabeticallyWhenDoneAndInReplayOrderWhenUndone) {
    const auto id = std::to_string(ids_[0]);
    ASSERT_TRUE(change("Two tables", "INSERT INTO user_tags(photo_id, tag) VALUES (" + id +
                                         ", 'x'); INSERT INTO picks(photo_id, picked_at) VALUES (" + id + ", 1)"));
    auto done = take_events();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].find(R"("tables":["picks","user_tags"])"), std::string::npos) << done[0];
    // Undo replays newest first, so picks is touched first.
    EXPECT_EQ(db().undo().value()->tables, (std::vector<std::string>{"picks", "user_tags"}));
    // Redo replays oldest first, so user_tags comes first. This is the check that tells replay
    // order from sorted order, since for undo the two happen to be the same.
    EXPECT_EQ(db().redo().value()->tables, (std::vector<std::string>{"user_tags", "picks"}));
}

TEST_F(Undo, ANewActionEmptiesTheRedoStack) {
    ASSERT_TRUE(db().undoable("Hid 1 photo", false, [&] { return PhotoStore(db()).hide({ids_[0]}); }));
    ASSERT_TRUE(db().undoable("Hid 1 photo", false, [&] { return PhotoStore(db()).hide({ids_[1]}); }));
    ASSERT_TRUE(db().undo().value());
    ASSERT_TRUE(db().undo().value());
    EXPECT_EQ(db().undo_state().redo, "Hid 1 photo");
    // Undone actions keep their journal rows, because redo needs them. Here that is one row for
    // each of the two actions.
    const auto rows_before = journal_rows();
    ASSERT_TRUE(db().undoable("Hid 1 photo", false, [&] { return PhotoStore(db()).hide({ids_[2]}); }));
    EXPECT_EQ(db().undo_state(), (UndoState{"Hid 1 photo", std::nullopt}));
    EXPECT_EQ(journal_rows(), rows_before - 2 + 1);  // the redo actions' rows are gone
    EXPECT_FALSE(db().redo().value());
}

TEST_F(Undo, AChangeThatTouchesNoTrackedRowIsNotKept) {
    ASSERT_TRUE(db().undoable("Hid 1 photo", false, [&] { return PhotoStore(db()).hide({ids_[0]}); }));
    ASSERT_TRUE(db().undo().value());
    take_events();
    // Untracked columns and already-hidden photos journal nothing.
    ASSERT_TRUE(change("Dates", "UPDATE photos SET taken_at = 5"));
    ASSERT_TRUE(db().undoable("Showed 0 photos", false, [&] { return PhotoStore(db()).unhide(ids_); }));
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(db().undo_state(), (UndoState{std::nullopt, "Hid 1 photo"}));
    // The redo that was waiting still works after the two changes that were not kept.
    ASSERT_TRUE(db().redo().value());
}

TEST_F(Undo, TheStackKeepsFiftyActions) {
    // Done outside undo, so the row starts at n0 without an action of its own.
    exec("INSERT INTO trip_names(start_day, name) VALUES (1, 'n0')");
    for (int i = 1; i <= 51; ++i) {
        ASSERT_TRUE(change("Named " + std::to_string(i),
                           "UPDATE trip_names SET name = 'n" + std::to_string(i) + "' WHERE start_day = 1"));
    }
    // The loop ends when undo finds the stack empty. Of 51 actions the last 50 are left, so
    // undoing them goes back from n51 to n1, and n0 can no longer be reached.
    int steps = 0;
    while (db().undo().value()) ++steps;
    EXPECT_EQ(steps, 50);
    EXPECT_EQ(text("SELECT name FROM trip_names"), "n1");  // the first action fell off
    // Named 2 was undone last, so it is on top of the redo stack.
    EXPECT_EQ(db().undo_state(), (UndoState{std::nullopt, "Named 2"}));
}

TEST_F(Undo, RenamingTwiceAndUndoingTwice) {
    exec("INSERT INTO people(id, name, centroid) VALUES (7, 'Ann', x'')");
    ASSERT_TRUE(change("Named Bea", "UPDATE people SET name = 'Bea' WHERE id = 7"));
    ASSERT_TRUE(change("Named Cy", "UPDATE people SET name = 'Cy' WHERE id = 7"));
    ASSERT_TRUE(db().undo().value());
    EXPECT_EQ(text("SELECT name FROM people WHERE id = 7"), "Bea");
    ASSERT_TRUE(db().undo().value());
    EXPECT_EQ(text("SELECT name FROM people WHERE id = 7"), "Ann");
    EXPECT_EQ(scalar("SELECT rev FROM face_meta"), 2);  // the people hook ran on each step
}

TEST_F(Undo, ARowChangedOutsideUndoRefusesWithTheSentence) {
    exec("INSERT INTO people(id, name, centroid) VALUES (7, 'Ann', x'')");
    ASSERT_TRUE(change("Named Bea", "UPDATE people SET name = 'Bea' WHERE id = 7"));
    ASSERT_TRUE(change("Named Cy", "UPDATE people SET name = 'Cy' WHERE id = 7"));
    exec("UPDATE people SET name = 'Dee' WHERE id = 7");  // not undoable
    take_events();

    // The action left the name as Cy, but the row now holds Dee. Undo compares before it writes,
    // so the change made in between is kept and not overwritten with Bea.
    auto r = db().undo();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), core::VexloError::invalid("Can't undo: that has changed since."));
    EXPECT_EQ(r.error().user_message(), "Can't undo: that has changed since.");
    // The state in the event already shows the next action down, because the refused one has been
    // taken off.
    EXPECT_EQ(take_events(),
              (std::vector<std::string>{R"({"what":"failed","label":"Named Cy","note":false,"tables":[],)"
                                        R"("state":{"undo":"Named Bea","redo":null}})"}));
    EXPECT_EQ(text("SELECT name FROM people WHERE id = 7"), "Dee");
    // Named Cy is the second action of this library, so its number is 2; its rows leave the
    // journal together with it.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM temp.undo_journal WHERE action = 2"), 0);
    EXPECT_FALSE(db().redo().value());  // the refused action is gone from both stacks

    // The action below it now meets a row that is not as it left it either.
    EXPECT_FALSE(db().undo());
    // Once the row is given a known value again, a new action and its undo work as usual after two
    // refusals.
    exec("UPDATE people SET name = 'Bea' WHERE id = 7");
    ASSERT_TRUE(change("Named Eve", "UPDATE people SET name = 'Eve' WHERE id = 7"));
    ASSERT_TRUE(db().undo().value());
    EXPECT_EQ(text("SELECT name FROM people WHERE id = 7"), "Bea");
}

TEST_F(Undo, RedoRefusesWhenTheRowCameBackOtherwise) {
    const auto id = std::to_string(ids_[0]);
    ASSERT_TRUE(change("Tagged 1 photo x", "INSERT INTO user_tags(photo_id, tag) VALUES (" + id + ", 'x')"));
    ASSERT_TRUE(db().undo().value());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM user_tags"), 0);
    // The same row is put back by hand. Redoing an insert needs the row to be absent, so even an
    // identical one makes it refuse, and the count stays at 1.
    exec("INSERT INTO user_tags(photo_id, tag) VALUES (" + id + ", 'x')");
    auto r = db().redo();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().user_message(), "Can't redo: that has changed since.");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM user_tags"), 1);
}

TEST_F(Undo, NothingOfARefusedStepIsApplied) {
    ASSERT_TRUE(db().undoable("Hid 3 photos", false, [&] { return PhotoStore(db()).hide(ids_); }));
    exec("UPDATE photos SET hidden = 0 WHERE id = " + std::to_string(ids_[0]));  // the last row replayed
    // Undo replays newest first, so the other two photos are already shown again when it meets the
    // first one and refuses. Those two writes must be rolled back, which is why the sum stays at
    // 2.
    EXPECT_FALSE(db().undo());
    EXPECT_EQ(scalar("SELECT SUM(hidden) FROM photos"), 2);
}

TEST_F(Undo, DeletesAndInsertsArePutBack) {
    // Every column here gets a value that is not its fill, so the checks after the undo can tell
    // recorded columns from left-out ones.
    exec("INSERT INTO people(id, name, hidden, centroid, n) VALUES (3, 'Ann', 1, x'0000803f', 4)");
    exec("INSERT INTO filter_sets(id, name, filter, created) VALUES (4, 'Sea', '{}', 1234)");
    exec("INSERT INTO slideshows(id, name, kind) VALUES (5, 'S', 'fixed')");
    exec("INSERT INTO slideshow_photos(slideshow_id, photo_id, position) VALUES (5, " + std::to_string(ids_[1]) +
         ", 0)");
    ASSERT_TRUE(change("Deleted", "DELETE FROM people; DELETE FROM filter_sets; DELETE FROM slideshows"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM slideshow_photos"), 0);  // by the cascade, journalled too
    // One row each for the person, the filter set, the slideshow and the slideshow entry that the
    // cascade removed.
    EXPECT_EQ(journal_rows(), 4);
    ASSERT_TRUE(db().undo().value());
    // Left-out columns take their fill.
    EXPECT_EQ(text("SELECT name || '/' || hidden || '/' || length(centroid) FROM people WHERE id = 3"), "Ann/1/0");
    EXPECT_EQ(scalar("SELECT created FROM filter_sets WHERE id = 4"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM slideshow_photos"), 1);
    ASSERT_TRUE(db().redo().value());
    EXPECT_EQ(scalar("SELECT (SELECT COUNT(*) FROM people) + (SELECT COUNT(*) FROM slideshows)"), 0);
}

TEST_F(Undo, JournalImagesHoldTheRecordedColumnsOnly) {
    exec("INSERT INTO people(id, name, centroid) VALUES (7, 'Ann', x'')");
    exec("INSERT INTO slideshows(id, name, kind) VALUES (5, 'S', 'fixed')");
    exec("INSERT INTO slideshow_photos(slideshow_id, photo_id, position) VALUES (5, " + std::to_string(ids_[1]) +
         ", 2)");
    ASSERT_TRUE(change("Named Bea", "UPDATE people SET name = 'Bea' WHERE id = 7"));
    // The key is stored as it was before and after the change. Both images hold the recorded
    // columns in full, not only the name that changed, and n and centroid are missing from them.
    EXPECT_EQ(text("SELECT okey || ' ' || nkey || ' ' || before || ' ' || after FROM temp.undo_journal"),
              R"({"id":7} {"id":7} {"id":7,"name":"Ann","hidden":0,"confirmed":0,"cover_face":null} )"
              R"({"id":7,"name":"Bea","hidden":0,"confirmed":0,"cover_face":null})");
    // Emptied so that the cases below count from zero.
    exec("DELETE FROM temp.undo_journal");
    struct Case {
        const char* name;
        std::string sql;
        std::int64_t rows;
    };
    const std::vector<Case> cases = {
        {"unrecorded people column", "UPDATE people SET n = 9", 0},
        {"unrecorded photo column", "UPDATE photos SET taken_at = 1", 0},
        {"faces are never inserted by undo",
         "INSERT INTO faces(photo_id, x, y, w, h, score, embedding) VALUES (" + std::to_string(ids_[0]) +
             ", 0, 0, 1, 1, 1, x'')",
         0},
        {"same value written again", "UPDATE people SET name = 'Bea'", 0},
        {"slideshow entry deleted", "DELETE FROM slideshow_photos", 1},
    };
    // The journal is not emptied between cases, so the counts add up. The case that does journal a
    // row stands last; placed earlier, it would raise the counts of those after it.
    for (const auto& c : cases) {
        ASSERT_TRUE(change(c.name, c.sql)) << c.name;
        EXPECT_EQ(journal_rows(), c.rows) << c.name;
    }
    // A deleted row has no new key and no image after the change, which is how the journal tells a
    // delete from an update.
    EXPECT_EQ(text("SELECT okey || ' ' || (nkey IS NULL) || ' ' || before || ' ' || (after IS NULL) FROM "
                   "temp.undo_journal"),
              R"({"slideshow_id":5,"photo_id":)" + std::to_string(ids_[1]) + R"(} 1 {"slideshow_id":5,"photo_id":)" +
                  std::to_string(ids_[1]) + R"(,"position":2} 1)");
    // Outside an undoable change nothing is journalled.
    exec("DELETE FROM temp.undo_journal; UPDATE people SET name = 'Zed'; INSERT INTO picks VALUES (" +
         std::to_string(ids_[0]) + ", 1)");
    EXPECT_EQ(journal_rows(), 0);
}

TEST_F(Undo, AReplacedRowIsPutBack) {
    exec("INSERT INTO trip_names(start_day, name) VALUES (1, 'Rome')");
    // The old row goes by way of the key conflict, not by an UPDATE or DELETE of its own. SQLite
    // fires delete triggers for such a row only when recursive_triggers is on, so this shows that
    // the old name does reach the journal.
    ASSERT_TRUE(change("Named a trip Oslo", "INSERT OR REPLACE INTO trip_names(start_day, name) VALUES (1, 'Oslo')"));
    ASSERT_TRUE(db().undo().value());
    // group_concat would also show a second row, so a plain Rome proves that Oslo is gone and not
    // merely joined by the old row.
    EXPECT_EQ(text("SELECT group_concat(name) FROM trip_names"), "Rome");
    ASSERT_TRUE(db().redo().value());
    EXPECT_EQ(text("SELECT group_concat(name) FROM trip_names"), "Oslo");
}

TEST_F(Undo, AnInnerUndoableChangeJoinsTheOuterAction) {
    auto r = db().undoable("Outer", false, [&]() -> Result<std::string> {
        if (auto h = db().undoable("Inner", false, [&] { return PhotoStore(db()).hide({ids_[0]}); }); !h)
            return core::fail(h.error());
        return UserTagStore(db()).tag_photos({ids_[1]}, "x");
    });
    // The value the callback returns is passed through to the caller of undoable.
    EXPECT_EQ(r.value(), "x");
    // The inner call neither announces nor stacks anything by itself: there is one event, under
    // the outer label, and a single undo takes back both the hiding and the tag.
    EXPECT_EQ(take_events().size(), 1u);
    EXPECT_EQ(db().undo_state().undo, "Outer");
    ASSERT_TRUE(db().undo().value());
    EXPECT_EQ(scalar("SELECT (SELECT SUM(hidden) FROM photos) + (SELECT COUNT(*) FROM user_tags)"), 0);
    EXPECT_FALSE(db().undo().value());
}

TEST_F(Undo, AFailedChangeKeepsWhatItJournalled) {
    auto r = db().undoable("Half", false, [&]() -> Status {
        if (auto h = PhotoStore(db()).hide({ids_[0]}); !h) return core::fail(h.error());
        return core::fail(core::VexloError::invalid("stopped"));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "stopped");
    // The photo was hidden before the callback failed and stays hidden. The action is therefore
    // kept although the call returns the error, so that the half-done change can still be undone.
    EXPECT_EQ(db().undo_state().undo, "Half");
    ASSERT_TRUE(db().undo().value());
    EXPECT_EQ(scalar("SELECT SUM(hidden) FROM photos"), 0);
}

TEST_F(Undo, AChangeThatCannotBeKeptIsTakenBackAndFails) {
    // An action on the redo stack, whose rows the next kept action must drop.
    ASSERT_TRUE(db().undoable("Hid 1 photo", false, [&] { return PhotoStore(db()).hide({ids_[0]}); }));
    ASSERT_TRUE(db().undo().value());
    take_events();
    // The journal refuses to let rows go: keeping the next action fails.
    exec("CREATE TEMP TRIGGER stuck BEFORE DELETE ON undo_journal BEGIN SELECT RAISE(ABORT, 'journal stuck'); END");

    // Keeping this action means deleting the journal rows of the undone one. The trigger aborts
    // that delete, and its message comes back in the error.
    auto hid = db().undoable("Hid 2 photos", false, [&] { return PhotoStore(db()).hide({ids_[1], ids_[2]}); });
    ASSERT_FALSE(hid);
    EXPECT_NE(hid.error().text().find("journal stuck"), std::string::npos) << hid.error().log_form();
    EXPECT_EQ(scalar("SELECT SUM(hidden) FROM photos"), 0);  // the change was taken back
    // Both stacks end up empty: the new action was not kept, and the older one can no longer be
    // redone.
    EXPECT_EQ(db().undo_state(), (UndoState{std::nullopt, std::nullopt}));
    EXPECT_EQ(take_events(), (std::vector<std::string>{R"({"what":"failed","label":"Hid 2 photos","note":false,)"
                                                       R"("tables":[],"state":{"undo":null,"redo":null}})"}));
    // Once the journal works again, so do changes and their undo.
    exec("DROP TRIGGER temp.stuck");
    ASSERT_TRUE(db().undoable("Hid 1 photo", false, [&] { return PhotoStore(db()).hide({ids_[1]}); }));
    ASSERT_TRUE(db().undo().value());
    EXPECT_EQ(scalar("SELECT SUM(hidden) FROM photos"), 0);
}

TEST_F(Undo, TheRowLimit) {
    // 10000 journal rows are kept; 10001 are not, and their rows go at once.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) "
        "INSERT INTO photos(folder_id, path, size, mtime) SELECT " +
        std::to_string(f_) + ", '/x/' || i, 1, 1 FROM n");
    take_events();
    // The rows come from a single insert and have consecutive ids, so the lowest id plus 9999
    // covers exactly 10000 of them, the largest action that is kept.
    ASSERT_TRUE(change("Hid 10000 photos",
                       "UPDATE photos SET hidden = 1 WHERE path LIKE '/x/%' AND rowid <= (SELECT "
                       "MIN(rowid) FROM photos WHERE path LIKE '/x/%') + 9999"));
    EXPECT_EQ(take_events().size(), 1u);
    EXPECT_EQ(journal_rows(), 10000);
    // Showing the 10000 photos and then hiding p0 makes 10001 rows in one action. The call still
    // succeeds, but nothing is announced and its rows are removed, while the earlier action and
    // its 10000 rows stay.
    ASSERT_TRUE(change("Showed 10001 photos",
                       "UPDATE photos SET hidden = 0 WHERE hidden = 1; UPDATE photos SET hidden "
                       "= 1 WHERE path = '/photos/p0.jpg'"));
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(journal_rows(), 10000);
    EXPECT_EQ(db().undo_state().undo, "Hid 10000 photos");
}

TEST_F(Undo, TheUserTagSwitchFollowsUndo) {
    ASSERT_TRUE(
        db().undoable("Tagged 1 photo dog", false, [&] { return UserTagStore(db()).tag_photos({ids_[0]}, "dog"); }));
    // Undo takes the tag off the only photo that has it. A filter still set to that tag would
    // leave an empty view, so the step has to clear the stored filter as well.
    ASSERT_TRUE(UserTagStore(db()).set_user_tag_filter(core::UserTagFilter::tag("dog")));
    ASSERT_TRUE(db().undo().value());
    EXPECT_FALSE(UserTagStore(db()).active_user_tag().value());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM filter_state"), 0);
}

TEST_F(Undo, TheListenerMayUseTheLibrary) {
    // Neither the writer nor the stack mutex is held while the listener runs.
    std::vector<std::optional<std::string>> seen;
    // Replaces the listener set by the fixture, so events_ stays empty in this test. Both calls
    // inside would block or fail if undoable or undo still held its locks when announcing.
    db().set_undo_listener([&](const UndoEvent&) {
        seen.push_back(db().undo_state().undo);
        EXPECT_TRUE(BrowseStore(db()).count_photos_in({}));
    });
    ASSERT_TRUE(db().undoable("Hid 1 photo", false, [&] { return PhotoStore(db()).hide({ids_[0]}); }));
    ASSERT_TRUE(db().undo().value());
    // The stacks are up to date before the listener runs: it sees the label after the change and
    // nothing after the undo.
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"Hid 1 photo", std::nullopt}));
}

TEST_F(Undo, ActionsOfTwoThreadsDoNotMix) {
    // The worker has a photo of its own, so the two threads share the writer and the journal but
    // never the same row.
    const auto other = photo(f_, "q.jpg", T);
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            EXPECT_TRUE(db().undoable("Hiding", false, [&] {
                // Hiding and showing take turns, so each of the 20 calls really changes a row; one
                // that changed nothing would not be kept, and the count of 40 below would be off.
                // The tagging loop does the same.
                return i % 2 ? PhotoStore(db()).unhide({other}) : PhotoStore(db()).hide({other});
            }));
        }
    });
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(db().undoable("Tagging", false, [&]() -> Status {
            if (i % 2) return UserTagStore(db()).untag_photos({ids_[0]}, "t");
            if (auto t = UserTagStore(db()).tag_photos({ids_[0]}, "t"); !t) return core::fail(t.error());
            return {};
        }));
    }
    worker.join();
    // The 20 + 20 actions stay under the limit of fifty, so none has fallen off the stack when
    // they are counted.
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT action) FROM temp.undo_journal"), 40);
    // One thread writes only photos and the other only user_tags, so an action with rows from two
    // tables would mean that their changes had been mixed.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM (SELECT action FROM temp.undo_journal GROUP BY action HAVING COUNT(DISTINCT "
                     "tbl) > 1)"),
              0);
}

TEST(UndoInstall, ASchemaThatLacksATrackedColumnFailsTheOpen) {
    testing::TempDir dir;
    // Creates the file with its full schema. The handle is a temporary, so it is gone before the
    // plain connection opens the same file.
    ASSERT_TRUE(Db::open(dir / "vexlo.db"));
    {
        // A plain connection: the library's own has triggers that name the column.
        auto c = sql::Connection::open((dir / "vexlo.db").string(), sql::OpenMode::ReadWriteCreate);
        ASSERT_TRUE(c);
        // cover_face is one of the columns recorded for people.
        ASSERT_TRUE(c->exec("ALTER TABLE people DROP COLUMN cover_face"));
    }
    // The missing column is found while opening, by table and column name, and not at the first
    // change that would need it.
    auto db = Db::open(dir / "vexlo.db");
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), core::VexloError::db("undo: people has no column cover_face"));
}

TEST(UndoText, Builders) {
    // Column names are quoted as identifiers in SQL but stay plain text as JSON keys. The prefix
    // goes straight in front of the name, so it must bring its own dot.
    EXPECT_EQ(undo::json_of({"a", "b"}, "NEW."), R"(json_object('a', NEW."a", 'b', NEW."b"))");
    // The whole key is passed as one JSON text in parameter 1, and each part of a compound key is
    // taken from it by name.
    EXPECT_EQ(undo::where_key({"x", "y"}), R"("x" = json_extract(?1, '$.x') AND "y" = json_extract(?1, '$.y'))");
    EXPECT_EQ(undo::changed(false).user_message(), "Can't redo: that has changed since.");
}

}  // namespace
}  // namespace vexlo::index
