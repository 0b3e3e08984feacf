// The filter switches and active_filters through the real dispatcher.
#include "library_fixture.hpp"
#include "vexlo/core/camera.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/browse/pick_store.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"
#include "vexlo/index/sync/sync_store.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;

// For comparing parsed answers, where the order of keys does not count.
const json kNoFilters =
    json::parse(R"({"tag":null,"person":null,"camera":null,"utag":null,"missing":null,"share":null,"find":false})");

class SwitchCommandsTest : public LibraryCommandTest {
protected:
    // Lists the view that the switches narrow; without "search" the commands answer for the
    // ordinary view.
    json search_ids() { return ok("list_filtered_ids", {{"search", true}}); }
    // Puts one face of the person on the photo. The person is created on first use, and OR IGNORE
    // lets several faces share one.
    void face(std::int64_t photo_id, std::int64_t person) {
        exec("INSERT OR IGNORE INTO people(id, centroid) VALUES (" + std::to_string(person) + ", x'')");
        exec("INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES (" +
             std::to_string(photo_id) + ", 0, 0, 1, 1, 1, x'', " + std::to_string(person) + ")");
    }
};

TEST_F(SwitchCommandsTest, NothingIsSetAtStart) {
    // Compares the raw text, which pins the order of the keys and the spacing as well as the
    // values.
    EXPECT_EQ(call("active_filters").text,
              R"({"tag":null,"person":null,"camera":null,"utag":null,"missing":null,"share":null,"find":false})");
}

// Each photo is made to pass one switch, so a result with a single id shows which switch was at
// work. Four have coordinates; "nowhere" has none and is the one that lacks a location.
TEST_F(SwitchCommandsTest, EachSwitchNarrowsTheSearchView) {
    const auto beach = photo("beach", 1, core::MediaKind::Photo, 1.0, 1.0);
    const auto canon = photo("canon", 2, core::MediaKind::Photo, 1.0, 1.0);
    const auto nowhere = photo("nowhere", 3);
    const auto five = photo("five", 4, core::MediaKind::Photo, 1.0, 1.0);
    const auto seven = photo("seven", 5, core::MediaKind::Photo, 1.0, 1.0);
    exec("INSERT INTO photo_tags(photo_id, tag, score) VALUES (" + std::to_string(beach) + ", 'beach', 0.5)");
    exec("UPDATE photos SET camera = 'Canon EOS 5D' WHERE id = " + std::to_string(canon));
    face(five, 5);
    face(seven, 7);
    // The row holds the camera name as written, but the switch is given the normalised name.
    const std::string canon_name = core::normalize_camera("Canon EOS 5D");

    ok("set_tag_filter", {{"tag", "beach"}});
    EXPECT_EQ(search_ids(), json({beach}));
    EXPECT_EQ(ok("active_filters")["tag"], "beach");
    ok("set_tag_filter", {{"tag", nullptr}});

    ok("set_person_filter", {{"person", 5}});
    EXPECT_EQ(search_ids(), json({five}));
    // Setting a switch again replaces its value: person 5 is not kept beside person 7.
    ok("set_person_filter", {{"person", 7}});
    EXPECT_EQ(search_ids(), json({seven}));
    EXPECT_NE(call("active_filters").text.find(R"("person":7,)"), std::string::npos);  // a number, not text
    // Leaving the argument out clears the switch, just as null does.
    ok("set_person_filter");

    ok("set_camera_filter", {{"camera", canon_name}});
    EXPECT_EQ(search_ids(), json({canon}));
    // The "vendor:" form selects by maker, and active_filters reports the text as it was given.
    ok("set_camera_filter", {{"camera", "vendor:Canon"}});
    EXPECT_EQ(search_ids(), json({canon}));
    EXPECT_EQ(ok("active_filters")["camera"], "vendor:Canon");
    ok("set_camera_filter", {{"camera", nullptr}});

    ok("set_missing_filter", {{"kind", "location"}});
    EXPECT_EQ(search_ids(), json({nowhere}));
    EXPECT_EQ(ok("active_filters")["missing"], "location");
    // Both switches set: only items passing both.
    ok("set_tag_filter", {{"tag", "beach"}});
    // The beach photo has coordinates, so it passes the tag switch but not the missing one.
    EXPECT_EQ(search_ids(), json::array());
    ok("set_tag_filter");
    // A kind that is not known, even by case alone, is no error: it clears the switch. The switch
    // is set again in each round so that there is something to clear.
    for (const char* other : {"Location", "place", ""}) {
        ok("set_missing_filter", {{"kind", "location"}});
        EXPECT_EQ(ok("set_missing_filter", {{"kind", other}}), nullptr) << other;
        EXPECT_EQ(ok("active_filters")["missing"], nullptr) << other;
    }
    EXPECT_EQ(ok("active_filters"), kNoFilters);
    // With no switch set the search view is empty; it does not fall back to the whole library.
    EXPECT_EQ(search_ids(), json::array());
}

// An empty tag is not the same as null: the switch is on and reported as "", so the search view
// counts 0 while the library still counts 1.
TEST_F(SwitchCommandsTest, AnEmptyTagSetsASwitchNothingPasses) {
    photo("a", 1);
    ok("set_tag_filter", {{"tag", ""}});
    EXPECT_EQ(ok("active_filters")["tag"], "");
    EXPECT_EQ(ok("count_photos", {{"search", true}}), 0);
    EXPECT_EQ(ok("count_photos"), 1);
}

TEST_F(SwitchCommandsTest, ShareNeedsASyncFolder) {
    const auto a = photo("a", 1);
    const auto b = photo("b", 2);
    ASSERT_TRUE(index::SyncStore(db()).make_private({b}));
    ok("set_share_filter", {{"kind", "private"}});
    // The call succeeds but the switch stays off, as no sync folder is set yet.
    EXPECT_EQ(ok("active_filters")["share"], nullptr);

    // The share switch takes effect after both the folder setting and the mark on the library
    // folders are in place.
    ASSERT_TRUE(index::SettingStore(db()).set_setting("master_folder", "/sync"));
    exec("UPDATE folders SET feeds_master = 1");
    ok("set_share_filter", {{"kind", "private"}});
    EXPECT_EQ(search_ids(), json({b}));
    ok("set_share_filter", {{"kind", "new"}});
    EXPECT_EQ(search_ids(), json({a}));
    EXPECT_EQ(ok("active_filters")["share"], "new");
    // Making a private keeps the switch's set current.
    ok("make_private", {{"ids", {a}}});
    EXPECT_EQ(search_ids(), json::array());
    // Kinds are compared with case, so "Private" is unknown and clears the switch that "new" had
    // set.
    ok("set_share_filter", {{"kind", "Private"}});
    EXPECT_EQ(ok("active_filters")["share"], nullptr);
}

TEST_F(SwitchCommandsTest, UserTagSwitch) {
    const auto a = photo("a", 1);
    const auto b = photo("b", 2);
    ASSERT_TRUE(index::UserTagStore(db()).tag_photos({a}, "beach"));
    ASSERT_TRUE(index::PickStore(db()).set_picks({b}));

    // Accepted texts are "picked" and "tag:" followed by a name, both in lower case. Anything else
    // is an error here, unlike the missing and share switches, which an unknown kind clears.
    for (const char* bad : {"tag:", "Picked", "", "beach", "TAG:beach"}) {
        EXPECT_EQ(error("set_user_tag_filter", {{"filter", bad}}), std::string("unknown filter ") + bad);
        EXPECT_EQ(ok("active_filters")["utag"], nullptr) << bad;
    }
    // The name after the prefix matches without regard to case, yet the report keeps the spelling
    // given.
    ok("set_user_tag_filter", {{"filter", "tag:Beach"}});
    EXPECT_EQ(ok("active_filters")["utag"], "tag:Beach");
    EXPECT_EQ(search_ids(), json({a}));
    // An unknown text leaves the set switch as it was.
    EXPECT_EQ(error("set_user_tag_filter", {{"filter", "tag:"}}), "unknown filter tag:");
    EXPECT_EQ(ok("active_filters")["utag"], "tag:Beach");

    ok("set_user_tag_filter", {{"filter", "picked"}});
    EXPECT_EQ(search_ids(), json({b}));
    // A new pick joins the view without the switch being set again, and b stays ahead of a
    // although a was picked later.
    ok("pick_photo", {{"id", a}, {"picked", true}});
    EXPECT_EQ(search_ids(), json({b, a}));

    // Hiding the last item with the tag: the next report clears the switch.
    ok("set_user_tag_filter", {{"filter", "tag:beach"}});
    ASSERT_TRUE(index::PhotoStore(db()).hide({a}));
    EXPECT_EQ(ok("active_filters")["utag"], nullptr);
    EXPECT_EQ(ok("count_photos", {{"search", true}}), 0);
    ok("set_user_tag_filter");
    EXPECT_EQ(ok("active_filters"), kNoFilters);
}

TEST_F(SwitchCommandsTest, WrongTypesChangeNothing) {
    photo("a", 1);
    // Set first so that a refused call has a value it could wrongly change.
    ok("set_tag_filter", {{"tag", "beach"}});
    // Each row holds a command, its arguments and the argument the error must name.
    // set_show_hidden needs a real boolean: a missing value, 1 and null are all refused, whereas
    // null clears a filter switch.
    expect_argument_errors({
        {"set_tag_filter", {{"tag", 5}}, "tag"},
        {"set_person_filter", {{"person", "12"}}, "person"},
        {"set_person_filter", {{"person", 1.5}}, "person"},
        {"set_camera_filter", {{"camera", true}}, "camera"},
        {"set_missing_filter", {{"kind", {"location"}}}, "kind"},
        {"set_share_filter", {{"kind", 3}}, "kind"},
        {"set_user_tag_filter", {{"filter", {{"tag", "x"}}}}, "filter"},
        {"set_show_hidden", json::object(), "on"},
        {"set_show_hidden", {{"on", 1}}, "on"},
        {"set_show_hidden", {{"on", nullptr}}, "on"},
    });
    EXPECT_EQ(ok("active_filters")["tag"], "beach");
    EXPECT_FALSE(index::BrowseStore(db()).show_hidden());
}

}  // namespace
}  // namespace vexlo::app::testing
