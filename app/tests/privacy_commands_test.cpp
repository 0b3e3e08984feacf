// Hiding, privacy and share counts through the real dispatcher.
#include "library_fixture.hpp"
#include "vexlo/index/browse/pick_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"
#include "vexlo/index/sync/sync_store.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;

class PrivacyCommandsTest : public LibraryCommandTest {};

// The four photos stand for a plain one, a hidden one, one hidden and missing, and a duplicate.
// Flags and codes are set by SQL and the stores, so the commands are read against a state they did
// not make themselves.
TEST_F(PrivacyCommandsTest, CountsAndCodes) {
    hold_analysis();  // the flags set by hand below stay as set
    const auto a = photo("a", 1);
    const auto b = photo("b", 2);
    const auto gone = photo("gone", 3);
    const auto twin = photo("twin", 4);
    exec("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(gone));
    exec("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(twin));
    ASSERT_TRUE(index::PhotoStore(db()).hide({b, gone}));

    EXPECT_EQ(ok("hidden_count"), 1);  // the missing one is left out
    // Unlike the count above, this answer keeps the missing photo. The plain one and the unknown
    // 999 drop out, and the order asked for is not kept: gone is sent before b but comes after it.
    EXPECT_EQ(ok("hidden_among", {{"ids", {gone, a, b, 999}}}), json({b, gone}));
    // An id without a photo reads as 0 and is not an error.
    EXPECT_EQ(ok("photo_share", {{"id", 999}}), 0);

    ASSERT_TRUE(index::SyncStore(db()).make_private({a, gone, twin}));
    EXPECT_EQ(ok("photo_share", {{"id", a}}), 3);
    // Three photos were made private, but gone is missing and twin is a duplicate, so only a is
    // counted. Comparing the raw text also fixes the order of the keys.
    EXPECT_EQ(call("share_counts").text, R"({"unsynced":0,"private":1})");

    // Unsynced counts only while a sync folder is set, in folders that feed it.
    exec("UPDATE folders SET feeds_master = 1");
    EXPECT_EQ(ok("share_counts"), json({{"unsynced", 0}, {"private", 1}}));
    ASSERT_TRUE(index::SettingStore(db()).set_setting("master_folder", "/sync"));
    // The one unsynced photo is b, the only one of the four that was not made private. Being
    // hidden does not keep it out of this count.
    EXPECT_EQ(ok("share_counts"), json({{"unsynced", 1}, {"private", 1}}));
}

}  // namespace
}  // namespace vexlo::app::testing

namespace vexlo::app::testing {
namespace {

using nlohmann::json;

class HideCommandsTest : public LibraryCommandTest {
protected:
    // Reads the column itself, so a command's reply is checked against what is stored. In these
    // tests 0 is shown, 1 hidden and 2 an import-source item.
    std::int64_t hidden_of(std::int64_t id) {
        return scalar("SELECT hidden FROM photos WHERE id = " + std::to_string(id));
    }
    std::int64_t share_of(std::int64_t id) {
        return scalar("SELECT share FROM photos WHERE id = " + std::to_string(id));
    }
};

// The cases run in order on one library and each starts from what the earlier ones left, so moving
// a row changes the replies expected after it.
TEST_F(HideCommandsTest, ChangesAreWordedCountedAndUndoable) {
    const auto a = photo("a", 1);
    const auto b = photo("b", 2);
    struct Case {
        const char* command;
        json ids;
        // The number of photos whose code really changed, while the label counts the ids sent.
        // Releasing b, a and 999 changes only b, so it replies 1 under a label that says 3 photos.
        std::int64_t reply;
        const char* label;  // of the kept action; nullptr when none is kept
    };
    const std::vector<Case> cases = {
        {"hide_photos", {a, a}, 1, "Hid 2 photos"},  // a repeated id is counted as sent
        {"hide_photos", {a}, 0, nullptr},            // already hidden, no pick: nothing journalled
        {"hide_photos", json::array(), 0, nullptr},
        {"hide_photos", {999}, 0, nullptr},
        {"unhide_photos", {a, b}, 1, "Showed 2 photos"},
        {"make_private", {b}, 1, "Made 1 photo private"},
        {"make_private", {b}, 0, nullptr},
        {"release_private", {b, a, 999}, 1, "Took 3 photos out of private"},
        {"release_private", json::array(), 0, nullptr},
    };
    for (const auto& c : cases) {
        // The recorded events pile up over the whole test, so each case is judged by how much the
        // list grew.
        const auto before = events("undo-event").size();
        EXPECT_EQ(ok(c.command, {{"ids", c.ids}}), c.reply) << c.command << " " << c.ids.dump();
        const auto after = events("undo-event");
        if (!c.label) {
            EXPECT_EQ(after.size(), before) << c.command << " " << c.ids.dump();
            continue;
        }
        // This has to stop the test on a mismatch, because the next line takes the last element
        // and the list might be empty.
        ASSERT_EQ(after.size(), before + 1) << c.command;
        const json& e = after.back().payload;
        EXPECT_EQ(e, json({{"what", "done"},
                           {"label", c.label},
                           {"note", true},
                           {"tables", {"photos"}},
                           {"state", {{"undo", c.label}, {"redo", nullptr}}}}));
        // Asking for the state must agree with the event, since a page may learn the label either
        // way.
        EXPECT_EQ(ok("undo_state")["undo"], c.label);
    }
    EXPECT_EQ(hidden_of(a), 0);
    EXPECT_EQ(share_of(b), 0);
}

TEST_F(HideCommandsTest, HidingTakesPicksAndUndoGivesThemBack) {
    const auto a = photo("a", 1);
    const auto b = photo("b", 2);
    const auto source_item = photo("c", 3);
    exec("UPDATE photos SET hidden = 2 WHERE id = " + std::to_string(source_item));
    // Hidden first and picked afterwards, which leaves b both hidden and picked before the command
    // runs.
    ASSERT_TRUE(index::PhotoStore(db()).hide({b}));
    ASSERT_TRUE(index::PickStore(db()).set_picks({a, b}));  // b hidden already, and picked

    // b changes no code but loses its pick, so the action is kept.
    EXPECT_EQ(ok("hide_photos", {{"ids", {a, b, source_item}}}), 1);
    EXPECT_EQ(ok("pick_ids"), json::array());
    EXPECT_EQ(hidden_of(source_item), 2);  // import-source items are never touched
    EXPECT_EQ(events("undo-event").back().payload["tables"], json({"photos", "picks"}));

    // Nothing changes here, so no step is kept. The undo below therefore takes back the hide; a
    // kept empty step would be undone in its place.
    EXPECT_EQ(ok("unhide_photos", {{"ids", {source_item}}}), 0);
    EXPECT_EQ(ok("undo"), nullptr);
    EXPECT_EQ(hidden_of(a), 0);
    // Undo restores the code each photo had before, so b stays hidden instead of being shown with
    // a.
    EXPECT_EQ(hidden_of(b), 1);
    EXPECT_EQ(ok("pick_ids"), json({a, b}));
}

TEST_F(HideCommandsTest, ReleaseAfterACopyIsNormalButUndoRestoresTheCopy) {
    const auto copied = photo("copied", 1);
    exec("UPDATE photos SET share = 4 WHERE id = " + std::to_string(copied));
    EXPECT_EQ(ok("make_private", {{"ids", {copied}}}), 1);
    EXPECT_EQ(ok("photo_share", {{"id", copied}}), 3);
    EXPECT_EQ(ok("undo"), nullptr);
    EXPECT_EQ(share_of(copied), 4);
    // Redo puts code 3 back, so the release below starts from a private photo whose code was once
    // 4. It ends at 0, not at 4: only undo brings the copy code back.
    EXPECT_EQ(ok("redo"), nullptr);
    EXPECT_EQ(ok("release_private", {{"ids", {copied}}}), 1);
    EXPECT_EQ(share_of(copied), 0);
}

TEST_F(HideCommandsTest, BadArgumentsAndFailuresChangeNothing) {
    const auto a = photo("a", 1);
    const auto b = photo("b", 2);
    for (const char* command : {"hide_photos", "unhide_photos", "make_private", "release_private"}) {
        // In turn: no list, a bare number, a text among the ids, a fraction, null and a boolean.
        // The mixed lists begin with a valid id, which must not be applied before the bad one is
        // noticed.
        for (const json& args : {json::object(), json({{"ids", a}}), json({{"ids", {a, "2"}}}),
                                 json({{"ids", {a, 1.5}}}), json({{"ids", nullptr}}), json({{"ids", {a, true}}})}) {
            const auto text = error(command, args);
            EXPECT_NE(text.find("`ids`"), std::string::npos) << command << " " << args.dump() << ": " << text;
        }
        // Beyond 64 bits.
        EXPECT_NE(call_text(command, R"({"ids":[1,18446744073709551616]})").text.find("`ids`"), std::string::npos);
        // A repeated key is refused, not settled by taking the first or last list. It is sent as
        // raw text because a json object holds one value for each key.
        EXPECT_NE(call_text(command, R"({"ids":[1],"ids":[2]})").text.find("`ids`"), std::string::npos);
    }
    EXPECT_EQ(hidden_of(a), 0);

    // A failure part-way rolls the whole change back and keeps no step.
    exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF hidden ON photos WHEN NEW.id = " + std::to_string(b) +
         " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // A TEMP trigger fires only on the connection that created it, so the command must share the
    // one exec uses. The user gets the general database sentence, without the trigger's own word.
    EXPECT_EQ(error("hide_photos", {{"ids", {a, b}}}), "Vexlo had a problem with its photo library data.");
    // The update of a is not refused by the trigger, so its 0 shows that the two ids succeed or
    // fail together.
    EXPECT_EQ(hidden_of(a), 0);
    EXPECT_EQ(events("undo-event").size(), 0u);
    EXPECT_EQ(ok("undo_state"), json({{"undo", nullptr}, {"redo", nullptr}}));
}

TEST_F(HideCommandsTest, ALargeListIsOneChange) {
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT INTO photos(folder_id, path, size, mtime, taken_at) SELECT " +
        std::to_string(folder_) + ", '/photos/p' || i, 1, 0, i FROM n");
    // The rows were inserted without ids into a table this test had not filled, so they are
    // expected to be numbered from 1 to 5000.
    json ids = json::array();
    for (int i = 1; i <= 5000; ++i) ids.push_back(i);
    EXPECT_EQ(ok("hide_photos", {{"ids", ids}}), 5000);
    EXPECT_EQ(ok("hidden_count"), 5000);
    EXPECT_EQ(ok("undo_state")["undo"], "Hid 5000 photos");
    // A single undo clears all 5000, which shows that the list was kept as one step and not split
    // into several.
    EXPECT_EQ(ok("undo"), nullptr);
    EXPECT_EQ(ok("hidden_count"), 0);
}

}  // namespace
}  // namespace vexlo::app::testing
