// Picking commands through the real dispatcher: labels, undo steps, and the
// orders in which picks are read back.
#include "library_fixture.hpp"
#include "vexlo/index/browse/pick_store.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;

// Sends commands through the dispatcher and judges them by three things: their answer, the rows in
// the picks table, and the "undo-event" that a kept step sends out. Many commands answer the same
// whether or not they changed something, so the event count is what tells a real step from a call
// without effect.
class PickCommandsTest : public LibraryCommandTest {
protected:
    // Counts from the start of the test, so callers note the number before a command and compare
    // afterwards.
    std::size_t undo_events() { return events("undo-event").size(); }
};

TEST_F(PickCommandsTest, PickingOneItem) {
    const auto a = photo("a", 1);
    struct Case {
        json args;
        const char* label;  // of the kept step, nullptr when none
    };
    // The rows run in order on one database and each builds on the last: the second pick has no
    // effect only because the row before it picked the photo.
    const std::vector<Case> cases = {
        {{{"id", 999}, {"picked", true}}, nullptr},  // no such photo
        {{{"id", a}, {"picked", true}}, "Picked a photo"},
        {{{"id", a}, {"picked", true}}, nullptr},  // picked already
        {{{"id", a}, {"picked", false}}, "Took a photo off the picks"},
        {{{"id", a}, {"picked", false}}, nullptr},
    };
    for (const auto& c : cases) {
        const auto before = undo_events();
        // The answer is null in every case, even for an unknown id.
        EXPECT_EQ(ok("pick_photo", c.args), nullptr) << c.args.dump();
        if (!c.label) {
            EXPECT_EQ(undo_events(), before) << c.args.dump();
            continue;
        }
        ASSERT_EQ(undo_events(), before + 1) << c.args.dump();
        const json e = events("undo-event").back().payload;
        EXPECT_EQ(e["label"], c.label);
        EXPECT_EQ(e["note"], false);  // single picks are quiet
        EXPECT_EQ(e["tables"], json({"picks"}));
    }
}

TEST_F(PickCommandsTest, PickAgainKeepsTheFirstTime) {
    const auto a = photo("a", 1);
    // The time 5 is written directly, far from any present clock time, so a command that renewed
    // picked_at would be noticed.
    exec("INSERT INTO picks(photo_id, picked_at) VALUES (" + std::to_string(a) + ", 5)");
    ok("pick_photo", {{"id", a}, {"picked", true}});
    ok("pick_many", {{"ids", {a}}});
    EXPECT_EQ(scalar("SELECT picked_at FROM picks"), 5);
    EXPECT_EQ(undo_events(), 0u);
}

TEST_F(PickCommandsTest, PickManyAndAllMatching) {
    const auto old = photo("old", 100);
    const auto mid = photo("mid", 200);
    const auto newest = photo("new", 300);
    const auto video = photo("clip", 250, core::MediaKind::Video);

    // The label counts the ids as given, 3 with the duplicate and the unknown one, while only one
    // pick is stored.
    ok("pick_many", {{"ids", {mid, mid, 999}}});
    EXPECT_EQ(events("undo-event").back().payload["label"], "Picked 3 photos");
    EXPECT_EQ(ok("pick_ids"), json({mid}));
    // Without this, both batches could carry the same pick time, and the order checked below would
    // then depend on the ids alone.
    exec("UPDATE picks SET picked_at = 1");  // picked well before the next batch

    // The kind filter leaves out the clip, so old, mid and newest match.
    EXPECT_EQ(ok("pick_all_matching", {{"kind", "photo"}, {"order", "oldest"}}), 3);  // mid counted again
    EXPECT_EQ(events("undo-event").back().payload["label"], "Picked 3 photos");
    // One pick time for the batch: by id, not by view order; browse order newest first.
    EXPECT_EQ(ok("pick_ids"), json({mid, old, newest}));
    // Here the photos' own times decide, 300, 200, 100, and not the times of picking.
    EXPECT_EQ(ok("list_picked_ids"), json({newest, mid, old}));
    EXPECT_EQ(ids_of(ok("list_picked")), (std::vector<std::int64_t>{newest, mid, old}));
    EXPECT_EQ(ok("pick_video_count"), 0);

    // Everything in the view picked already: its number, no step.
    const auto before = undo_events();
    EXPECT_EQ(ok("pick_all_matching", {{"kind", "photo"}}), 3);
    EXPECT_EQ(ok("pick_all_matching", {{"search", true}}), 0);  // no switch set: an empty view
    EXPECT_EQ(undo_events(), before);

    // Without arguments the view is the whole library. Only the clip is new, yet the label counts
    // all 4 in the view.
    ok("pick_all_matching");
    EXPECT_EQ(ok("pick_video_count"), 1);
    EXPECT_EQ(events("undo-event").back().payload["label"], "Picked 4 photos");
    // The clip's time of 250 puts it between newest at 300 and mid at 200.
    EXPECT_EQ(ok("list_picked_ids"), json({newest, video, mid, old}));
}

TEST_F(PickCommandsTest, ClearPicksCountsPresentFilesAndRemovesAll) {
    const auto a = photo("a", 1);
    const auto gone = photo("gone", 2);
    EXPECT_EQ(ok("clear_picks"), nullptr);
    EXPECT_EQ(undo_events(), 0u);  // nothing picked: no step

    // Picks set through the store skip the dispatcher, so the clearing below is the first step
    // that undo can take back.
    ASSERT_TRUE(index::PickStore(db()).set_picks({a, gone}));
    exec("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(gone));
    // A missing file's pick is left out of the answer, but its row stays in the table.
    EXPECT_EQ(ok("pick_ids"), json({a}));
    ok("clear_picks");
    // The label counts the one present file, although both rows are removed; the undo below brings
    // back two.
    EXPECT_EQ(events("undo-event").back().payload["label"], "Cleared 1 pick");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM picks"), 0);

    ok("undo");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM picks"), 2);
    // Removed by hand, outside any undo step, so the last undo must bring back the pick of gone
    // and not this one.
    exec("DELETE FROM picks WHERE photo_id = " + std::to_string(a));
    ok("clear_picks");  // only the missing file's pick is left
    EXPECT_EQ(events("undo-event").back().payload["label"], "Cleared 0 picks");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM picks"), 0);
    // The file is found again: its pick comes back with undo.
    exec("UPDATE photos SET missing = 0 WHERE id = " + std::to_string(gone));
    ok("undo");
    EXPECT_EQ(ok("pick_ids"), json({gone}));
}

TEST_F(PickCommandsTest, BadArgumentsPickNothing) {
    const auto a = photo("a", 1);
    // Each row gives a command, its arguments and the name of the argument the error has to point
    // to.
    expect_argument_errors({
        {"pick_photo", {{"id", a}}, "picked"},
        {"pick_photo", {{"picked", true}}, "id"},
        {"pick_photo", {{"id", a}, {"picked", 1}}, "picked"},
        {"pick_photo", {{"id", std::to_string(a)}, {"picked", true}}, "id"},
        {"pick_many", {{"ids", {a, nullptr}}}, "ids"},
        {"pick_many", json::object(), "ids"},
        {"pick_all_matching", {{"kind", "all"}}, "kind"},
        {"pick_all_matching", {{"folderId", -1.0}}, "folderId"},
        {"pick_all_matching", {{"bounds", {{"south", 1}}}}, "bounds"},
        {"pick_all_matching", {{"search", "yes"}}, "search"},
    });
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM picks"), 0);

    // The trigger refuses photo a alone. In pick_many below, b comes first and would be accepted,
    // so an empty table afterwards shows that the whole batch was rolled back and not just the
    // refused row.
    exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON picks WHEN NEW.photo_id = " + std::to_string(a) +
         " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const auto b = photo("b", 2);
    EXPECT_EQ(error("pick_all_matching"), "Vexlo had a problem with its photo library data.");
    EXPECT_EQ(error("pick_many", {{"ids", {b, a}}}), "Vexlo had a problem with its photo library data.");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM picks"), 0);
    // A command that fails partway must not leave a step to undo, either.
    EXPECT_EQ(undo_events(), 0u);
}

}  // namespace
}  // namespace vexlo::app::testing
