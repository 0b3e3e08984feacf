// Facet counts and the machine-tag lists through the real dispatcher.
#include "library_fixture.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;

// Photos and their machine tags are written straight into the database, and the answers of the
// facet and tag commands are compared with counts worked out by hand. Stored tags fall into two
// kinds: known labels, which belong to one of these groups, and other texts, which appear only in
// the plain tag counts. The order of the names matters, because a position here is the same
// position in the tag_groups counts. Most facet calls go through a helper that supplies the two
// required arguments, while the tests of bad arguments send theirs unaided.
const json kGroupNames = {
    "People", "Occasions", "Activities",     "Settings", "Places", "Sky and weather",       "Animals",
    "Plants", "Vehicles",  "Food and drink", "Art",      "Things", "Documents and screens", "Photo style"};

class FacetCommandsTest : public LibraryCommandTest {
protected:
    // Inserts the row directly, so a text that is no known label can be stored too. The tag is
    // placed between single quotes as it is and must not contain one.
    void machine_tag(std::int64_t id, const std::string& tag, double score = 0.5) {
        exec("INSERT INTO photo_tags(photo_id, tag, score) VALUES (" + std::to_string(id) + ", '" + tag + "', " +
             std::to_string(score) + ")");
    }
    // Takes its arguments by value so that it can add the two required ones, and leaves them alone
    // where the caller has set them.
    json facets(json args = json::object()) {
        if (!args.contains("tripDates")) args["tripDates"] = false;
        if (!args.contains("tripWindows")) args["tripWindows"] = json::array();
        return ok("facet_counts", args);
    }
};

TEST_F(FacetCommandsTest, WithoutMachineTags) {
    EXPECT_EQ(ok("list_tags"), json::array());
    const json f = facets();
    EXPECT_EQ(f["tags"], json::array());
    // With no tags at all the group counts are still 14 zeros, one for each name, and not an empty
    // list.
    EXPECT_EQ(f["tag_groups"], json(std::vector<int>(14, 0)));
    EXPECT_EQ(f["tag_group_names"], kGroupNames);
    EXPECT_EQ(f["recent"], 0);
    EXPECT_EQ(f["trips"], json::array());
}

TEST_F(FacetCommandsTest, CountsFollowTheViewAndTheChoices) {
    const auto a = photo("a", 100, core::MediaKind::Photo, 1.0, 1.0);
    const auto b = photo("b", 200);
    const auto v = photo("v", 300, core::MediaKind::Video);
    machine_tag(a, "beach");
    machine_tag(b, "beach");
    machine_tag(b, "dog");
    machine_tag(v, "not a label");
    ASSERT_TRUE(index::UserTagStore(db()).tag_photos({a}, "mine"));

    // The photos' times are 100, 200 and 300. The first window holds a, the second holds b and v,
    // and the third holds none, which gives 1, 2, 0. From 150 on there are b and v, so recent is
    // 2.
    const json all = facets({{"tripWindows", json::parse("[[0,150],[150,1000],[5000,6000]]")}, {"recentSince", 150}});
    EXPECT_EQ(all["photos"], 2);
    EXPECT_EQ(all["videos"], 1);
    EXPECT_EQ(all["folders"], json({{folder_, 3}}));
    EXPECT_EQ(all["tags"], json::parse(R"([["beach",2],["dog",1],["not a label",1]])"));
    // The tag "not a label" adds to no group, so the groups sum to 3 while the tag counts sum to
    // 4.
    json groups = json(std::vector<int>(14, 0));
    groups[3] = 2;  // Settings: beach
    groups[6] = 1;  // Animals: dog
    EXPECT_EQ(all["tag_groups"], groups);
    EXPECT_EQ(all["trips"], json({1, 2, 0}));
    EXPECT_EQ(all["recent"], 2);
    EXPECT_EQ(all["no_location"], 2);

    // The view's keys and the choices narrow every count but their own.
    EXPECT_EQ(facets({{"kind", "video"}})["photos"], 2);  // kinds ignore the kind choice
    // The kind choice does narrow this count: b and v have no location, and only v is a video.
    EXPECT_EQ(facets({{"kind", "video"}})["no_location"], 1);
    EXPECT_EQ(facets({{"tag", "dog"}})["photos"], 1);
    // The text after "tag:" is matched without regard to case, so "MINE" finds the tag "mine" on
    // a.
    EXPECT_EQ(facets({{"utag", "tag:MINE"}})["photos"], 1);
    EXPECT_EQ(facets({{"missing", "location"}})["photos"], 1);
    // Only b, at 200, lies between 150 and 250; the video at 300 falls outside.
    EXPECT_EQ(facets({{"since", 150}, {"until", 250}})["videos"], 0);
    // Texts that are no choice add no condition.
    for (const json& choice : {json({{"utag", "Picked"}}), json({{"utag", "tag:"}}), json({{"utag", ""}}),
                               json({{"missing", "Location"}}), json({{"share", "old"}})})
        EXPECT_EQ(facets(choice)["photos"], 2) << choice.dump();

    // The view's order and search switch play no part.
    EXPECT_EQ(facets({{"order", "sideways"}, {"search", "yes"}})["photos"], 2);
}

TEST_F(FacetCommandsTest, ArgumentsAreChecked) {
    const json none = json::array();
    // Each row spoils one argument and names the one the error must mention. A window has to be a
    // pair of numbers, so one value, three values, a text inside, or a flat list are all refused.
    // An unknown utag text is ignored in the test above, but a utag of the wrong type is an error.
    expect_argument_errors({
        {"facet_counts", {{"tripWindows", none}}, "tripDates"},
        {"facet_counts", {{"tripDates", false}}, "tripWindows"},
        {"facet_counts", {{"tripDates", false}, {"tripWindows", json::parse("[[1]]")}}, "tripWindows"},
        {"facet_counts", {{"tripDates", false}, {"tripWindows", json::parse("[[1,2,3]]")}}, "tripWindows"},
        {"facet_counts", {{"tripDates", false}, {"tripWindows", json::parse(R"([[1,"2"]])")}}, "tripWindows"},
        {"facet_counts", {{"tripDates", false}, {"tripWindows", {1, 2}}}, "tripWindows"},
        {"facet_counts", {{"tripDates", "no"}, {"tripWindows", none}}, "tripDates"},
        {"facet_counts", {{"tripDates", false}, {"tripWindows", none}, {"kind", "all"}}, "kind"},
        {"facet_counts", {{"tripDates", false}, {"tripWindows", none}, {"person", "5"}}, "person"},
        {"facet_counts", {{"tripDates", false}, {"tripWindows", none}, {"recentSince", 1.5}}, "recentSince"},
        {"facet_counts", {{"tripDates", false}, {"tripWindows", none}, {"utag", 1}}, "utag"},
    });
}

TEST_F(FacetCommandsTest, ADatabaseFailureAnswersTheLogForm) {
    // Without the table, the queries behind all three commands fail, and this shows which form of
    // message each one gives.
    exec("DROP TABLE photo_tags");
    const std::string text = error("facet_counts", {{"tripDates", false}, {"tripWindows", json::array()}});
    // A search from the end that is limited to position 0 can match only at the start, so this
    // tests the prefix and leaves the rest of the text open.
    EXPECT_EQ(text.rfind("database: ", 0), 0u) << text;
    EXPECT_EQ(error("list_tags"), "Vexlo had a problem with its photo library data.");
    EXPECT_EQ(error("tags_for", {{"photoId", 1}}), "Vexlo had a problem with its photo library data.");
}

TEST_F(FacetCommandsTest, TagListGroupsByCategory) {
    // Animals: dog on 3 photos, cat on 2 (one shared) -> 4 photos; Plants: flowers on 4 -> 4 photos.
    // Settings: beach on 1. Equal category sizes follow vocabulary order (Animals before Plants).
    std::vector<std::int64_t> p;
    for (int i = 0; i < 8; ++i) p.push_back(photo("p" + std::to_string(i), i + 1));
    for (int i : {0, 1, 2}) machine_tag(p[i], "dog");
    for (int i : {2, 3}) machine_tag(p[i], "cat");
    for (int i : {4, 5, 6, 7}) machine_tag(p[i], "flowers");
    machine_tag(p[0], "beach");
    machine_tag(p[1], "Beach");  // not a label: in the facet counts only
    // If this photo were counted, cat would be 3, beach 2 and Animals 5, so the figures below show
    // that hidden photos are left out.
    const auto hidden = photo("hidden", 99);
    machine_tag(hidden, "cat");
    machine_tag(hidden, "beach");
    ASSERT_TRUE(index::PhotoStore(db()).hide({hidden}));

    // Categories come largest first, and so do the tags within one. The category total counts
    // distinct photos and is repeated on each of its tags.
    EXPECT_EQ(ok("list_tags"), json::parse(R"([
        {"tag":"dog","count":3,"category":"Animals","category_photos":4},
        {"tag":"cat","count":2,"category":"Animals","category_photos":4},
        {"tag":"flowers","count":4,"category":"Plants","category_photos":4},
        {"tag":"beach","count":1,"category":"Settings","category_photos":1}])"));
    // The facet list is ordered by the tag's text alone, with capitals before small letters, and
    // ignores categories and counts.
    EXPECT_EQ(facets()["tags"], json::parse(R"([["Beach",1],["beach",1],["cat",2],["dog",3],["flowers",4]])"));
}

TEST_F(FacetCommandsTest, TagsOfOnePhoto) {
    const auto a = photo("a", 1);
    // The dog tag goes in before beach with an equal score, so beach coming first below shows that
    // ties are ordered by name and not by insertion.
    machine_tag(a, "dog", 0.25);
    machine_tag(a, "cat", 0.75);
    machine_tag(a, "beach", 0.25);
    EXPECT_EQ(call("tags_for", {{"photoId", a}}).text,
              R"([{"tag":"cat","score":0.75},{"tag":"beach","score":0.25},{"tag":"dog","score":0.25}])");
    // Lowering cat from 0.75 to 0.1 must move it from first place to last.
    exec("UPDATE photo_tags SET score = 0.1 WHERE tag = 'cat'");
    EXPECT_EQ(call("tags_for", {{"photoId", a}}).text,
              R"([{"tag":"beach","score":0.25},{"tag":"dog","score":0.25},{"tag":"cat","score":0.1}])");
    // An id with no photo gives an empty list, whereas a missing id or one sent as text is an
    // error.
    EXPECT_EQ(ok("tags_for", {{"photoId", 999}}), json::array());
    EXPECT_NE(error("tags_for").find("`photoId`"), std::string::npos);
    EXPECT_NE(error("tags_for", {{"photoId", "1"}}).find("`photoId`"), std::string::npos);
}

}  // namespace
}  // namespace vexlo::app::testing
