// Undo, redo and undo_state through the real dispatcher, with the
// "undo-event" broadcasts of each step.
#include "library_fixture.hpp"
#include "vexlo/index/browse/pick_store.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;

// Changes photos through commands, steps back and forth with undo and redo, and compares the rows,
// the labels from undo_state and the broadcast events. A successful step moves an action from one
// stack to the other, while a refused one drops it. Raw SQL stands in for changes the journal does
// not know about, which is how the tests bring about refusals and failures.
class UndoCommandsTest : public LibraryCommandTest {};

TEST_F(UndoCommandsTest, EmptyStacksAnswerNullAndSayNothing) {
    // Compares the raw text, which pins the key order and the explicit nulls; the parsed
    // comparison at the end of the test ignores order.
    EXPECT_EQ(call("undo_state").text, R"({"undo":null,"redo":null})");
    EXPECT_EQ(ok("undo"), nullptr);
    EXPECT_EQ(ok("redo"), nullptr);
    EXPECT_EQ(events("undo-event").size(), 0u);
    EXPECT_EQ(ok("undo_state"), json({{"undo", nullptr}, {"redo", nullptr}}));
}

TEST_F(UndoCommandsTest, HideUndoRedo) {
    const auto a = photo("a", 1);
    const auto b = photo("b", 2);
    const auto c = photo("c", 3);
    EXPECT_EQ(ok("hide_photos", {{"ids", {a, b, c}}}), 3);
    EXPECT_EQ(ok("undo_state"), json({{"undo", "Hid 3 photos"}, {"redo", nullptr}}));

    EXPECT_EQ(ok("undo"), nullptr);
    EXPECT_EQ(ok("count_photos"), 3);
    EXPECT_EQ(ok("undo_state"), json({{"undo", nullptr}, {"redo", "Hid 3 photos"}}));
    EXPECT_EQ(ok("redo"), nullptr);
    EXPECT_EQ(ok("count_photos"), 0);
    EXPECT_EQ(ok("undo_state"), json({{"undo", "Hid 3 photos"}, {"redo", nullptr}}));

    // Three events: one from the hide itself, then one each from undo and redo. Asking for
    // undo_state or a count adds none.
    const auto e = events("undo-event");
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1].payload, json::parse(R"({"what":"undone","label":"Hid 3 photos","note":true,"tables":["photos"],
        "state":{"undo":null,"redo":"Hid 3 photos"}})"));
    EXPECT_EQ(e[2].payload, json::parse(R"({"what":"redone","label":"Hid 3 photos","note":true,"tables":["photos"],
        "state":{"undo":"Hid 3 photos","redo":null}})"));

    // A new change empties the redo stack.
    ok("undo");
    // The undo just before has put "Hid 3 photos" on the redo stack; without it redo would be null
    // anyway and the check would prove nothing.
    ok("pick_many", {{"ids", {a}}});
    EXPECT_EQ(ok("undo_state"), json({{"undo", "Picked 1 photo"}, {"redo", nullptr}}));
}

TEST_F(UndoCommandsTest, AChangedRowRefusesTheStepAndDropsTheAction) {
    const auto a = photo("a", 1);
    const auto b = photo("b", 2);
    ok("make_private", {{"ids", {b}}});
    ok("hide_photos", {{"ids", {a}}});
    // The hide left hidden at 1, so a 0 here no longer matches what the undo expects to find.
    exec("UPDATE photos SET hidden = 0 WHERE id = " + std::to_string(a));  // outside the journal

    EXPECT_EQ(error("undo"), "Can't undo: that has changed since.");
    // The event's state already shows the action below, so the refused one is gone by the time
    // listeners hear of it.
    EXPECT_EQ(events("undo-event").back().payload,
              json::parse(R"({"what":"failed","label":"Hid 1 photo","note":false,"tables":[],
                  "state":{"undo":"Made 1 photo private","redo":null}})"));
    EXPECT_EQ(ok("undo_state"), json({{"undo", "Made 1 photo private"}, {"redo", nullptr}}));
    EXPECT_EQ(scalar("SELECT hidden FROM photos WHERE id = " + std::to_string(a)), 0);

    // The next undo works on the action below; its redo can be refused the same way.
    EXPECT_EQ(ok("undo"), nullptr);
    EXPECT_EQ(ok("photo_share", {{"id", b}}), 0);
    // The undo left share at 0; 3 differs from that, so the redo is refused and its action
    // dropped, leaving both stacks empty.
    exec("UPDATE photos SET share = 3 WHERE id = " + std::to_string(b));
    EXPECT_EQ(error("redo"), "Can't redo: that has changed since.");
    EXPECT_EQ(ok("undo_state"), json({{"undo", nullptr}, {"redo", nullptr}}));
}

TEST_F(UndoCommandsTest, AFailedStepLeavesEveryRowAsItWas) {
    const auto a = photo("a", 1);
    const auto b = photo("b", 2);
    ASSERT_TRUE(index::PickStore(db()).set_picks({a}));
    ok("hide_photos", {{"ids", {a, b}}});
    // Hiding took away the pick of a, and undoing has to insert it again; the trigger makes that
    // insert fail. A TEMP trigger exists only for the connection that created it, so exec must run
    // on the one that undo writes with.
    exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON picks BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(error("undo"), "Vexlo had a problem with its photo library data.");
    // Both photos are still hidden, so the part of the undo that concerns the photos was not kept
    // when the picks part failed.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE hidden = 1"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM picks"), 0);
    EXPECT_EQ(events("undo-event").back().payload["what"], "failed");
}

TEST_F(UndoCommandsTest, QuickUndosTakeBackDifferentActions) {
    const auto a = photo("a", 1);
    const auto b = photo("b", 2);
    ok("hide_photos", {{"ids", {a}}});
    ok("hide_photos", {{"ids", {b}}});
    // Both in flight on the blocking pool at once.
    auto first = std::async(std::launch::async, [&] { return call("undo"); });
    auto second = std::async(std::launch::async, [&] { return call("undo"); });
    EXPECT_TRUE(first.get().ok);
    EXPECT_TRUE(second.get().ok);
    // Both actions have the same label, so only this count shows that two different ones were
    // undone: taking the same one twice would leave a photo hidden.
    EXPECT_EQ(ok("hidden_count"), 0);
    EXPECT_EQ(ok("undo_state"), json({{"undo", nullptr}, {"redo", "Hid 1 photo"}}));
}

}  // namespace
}  // namespace vexlo::app::testing
