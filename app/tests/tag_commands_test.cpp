// User tag commands through the real dispatcher.
#include "library_fixture.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;

// The one sentence for both an empty name and one that is too long.
constexpr const char* kBadTag = "Type a name for the tag, up to 60 characters.";

class TagCommandsTest : public LibraryCommandTest {
protected:
    std::size_t undo_events() { return events("undo-event").size(); }
    // Needs at least one undo event to have been sent, because back() on an empty list is
    // undefined.
    std::string last_label() { return events("undo-event").back().payload["label"].get<std::string>(); }
};

TEST_F(TagCommandsTest, TaggingStoresTheNormalFormAndWordsTheLabelAsTyped) {
    const auto a = photo("a", 1);
    const auto b = photo("b", 2);
    // The stored name loses the outer spaces and the leading "#", and inner runs of spaces shrink
    // to one. The label only loses the outer spaces.
    EXPECT_EQ(ok("tag_photos", {{"ids", {a}}, {"tag", "  #Summer   fun "}}), "Summer fun");
    EXPECT_EQ(last_label(), "Tagged 1 photo #Summer   fun");
    EXPECT_EQ(events("undo-event").back().payload["tables"], json({"user_tags"}));

    // An existing spelling wins; ids that carry it already add nothing.
    EXPECT_EQ(ok("tag_photos", {{"ids", {a, b, b, 999}}, {"tag", "summer FUN"}}), "Summer fun");
    // The label counts the ids as passed in, so a, b, b and 999 make 4, although b is the only
    // photo that gains the tag.
    EXPECT_EQ(last_label(), "Tagged 4 photos summer FUN");
    const auto before = undo_events();
    // Both photos carry the tag already, so nothing changes and no undo event is sent.
    EXPECT_EQ(ok("tag_photos", {{"ids", {a, b}}, {"tag", "SUMMER fun"}}), "Summer fun");
    EXPECT_EQ(ok("tag_photos", {{"ids", json::array()}, {"tag", "New"}}), "New");  // checked, nothing stored
    EXPECT_EQ(undo_events(), before);
    EXPECT_EQ(ok("user_tags"), json::parse(R"([{"name":"Summer fun","count":2}])"));

    // Sixty characters are the longest name accepted; the same text with one more is among the bad
    // ones below.
    const std::string sixty(60, 'x');
    EXPECT_EQ(ok("tag_photos", {{"ids", {a}}, {"tag", sixty}}), sixty);
    for (const std::string& bad :
         {std::string(), std::string("   "), std::string("#"), std::string(" # "), sixty + "y"}) {
        const auto n = undo_events();
        EXPECT_EQ(error("tag_photos", {{"ids", {a}}, {"tag", bad}}), kBadTag) << "[" << bad << "]";
        // The name is checked even when there are no photos to tag.
        EXPECT_EQ(error("tag_photos", {{"ids", json::array()}, {"tag", bad}}), kBadTag) << "[" << bad << "]";
        EXPECT_EQ(undo_events(), n);
    }
    // Summer fun on a and on b, and the long name on a; neither "New" nor a refused name left a
    // row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM user_tags"), 3);
}

TEST_F(TagCommandsTest, UntagComparesTrimmedWithoutCase) {
    const auto a = photo("a", 1);
    const auto b = photo("b", 2);
    ASSERT_TRUE(index::UserTagStore(db()).tag_photos({a, b}, "Beach"));

    // Tagging drops a leading "#" but untagging does not, so this matches no tag: both rows stay
    // and no undo event is sent.
    ok("untag_photos", {{"ids", {a}}, {"tag", "#Beach"}});  // "#" is part of the name here
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM user_tags"), 2);
    EXPECT_EQ(undo_events(), 0u);

    // The label counts the repeated id twice, although a single row is removed.
    EXPECT_EQ(ok("untag_photos", {{"ids", {a, a}}, {"tag", "  BEACH "}}), nullptr);
    EXPECT_EQ(last_label(), "Took the tag BEACH off 2 photos");
    EXPECT_EQ(ok("list_tagged_ids", {{"tag", " beach"}}), json({b}));
    EXPECT_EQ(ok("list_tagged_ids", {{"tag", "#beach"}}), json::array());

    ok("undo");
    EXPECT_EQ(ok("list_tagged_ids", {{"tag", "Beach"}}), json({b, a}));
    EXPECT_EQ(ids_of(ok("list_tagged", {{"tag", "BEACH"}})), (std::vector<std::int64_t>{b, a}));
}

// Four photos, three of them kept out of view in different ways: hidden, missing and duplicate.
// The tag "attic" sits only on those three, so it drops out of user_tags altogether.
TEST_F(TagCommandsTest, ListsLeaveOutWhatIsNotShownButUsageCountsEverything) {
    hold_analysis();  // the flags set by hand below stay as set
    const auto a = photo("a", 1);
    const auto hidden = photo("h", 2);
    const auto gone = photo("g", 3);
    const auto twin = photo("t", 4);
    ASSERT_TRUE(index::UserTagStore(db()).tag_photos({a, hidden}, "beach"));
    ASSERT_TRUE(index::UserTagStore(db()).tag_photos({hidden, gone, twin}, "attic"));
    ASSERT_TRUE(index::PhotoStore(db()).hide({hidden}));
    exec("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(gone));
    exec("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(twin));

    EXPECT_EQ(ok("user_tags"), json::parse(R"([{"name":"beach","count":1}])"));
    EXPECT_EQ(ok("list_tagged_ids", {{"tag", "attic"}}), json::array());
    // tag_usage counts within the given ids whether they are shown or not: both carry "attic", and
    // only the hidden one carries "beach".
    EXPECT_EQ(ok("tag_usage", {{"ids", {hidden, gone}}}),
              json::parse(R"([{"name":"attic","on":2},{"name":"beach","on":1}])"));
    // With no ids the tags are still listed, each with a count of 0.
    EXPECT_EQ(ok("tag_usage", {{"ids", json::array()}}),
              json::parse(R"([{"name":"attic","on":0},{"name":"beach","on":0}])"));
}

TEST_F(TagCommandsTest, UntaggingTheLastShownItemClearsTheSwitch) {
    const auto a = photo("a", 1);
    ASSERT_TRUE(index::UserTagStore(db()).tag_photos({a}, "Beach"));
    ok("set_user_tag_filter", {{"filter", "tag:beach"}});
    EXPECT_EQ(ok("count_photos", {{"search", true}}), 1);
    // Once no shown photo has the tag, the switch turns itself off, and the search view is empty
    // because no switch is left.
    ok("untag_photos", {{"ids", {a}}, {"tag", "Beach"}});
    EXPECT_EQ(ok("active_filters")["utag"], nullptr);
    EXPECT_EQ(ok("count_photos", {{"search", true}}), 0);
}

TEST_F(TagCommandsTest, BadArguments) {
    const auto a = photo("a", 1);
    expect_argument_errors({
        {"tag_photos", {{"tag", "x"}}, "ids"},
        {"tag_photos", {{"ids", {a}}}, "tag"},
        {"tag_photos", {{"ids", {a}}, {"tag", 5}}, "tag"},
        {"tag_photos", {{"ids", {a}}, {"tag", {"x"}}}, "tag"},
        {"tag_photos", {{"ids", json::array({json::array({a})})}, {"tag", "x"}}, "ids"},
        {"untag_photos", {{"ids", {a}}, {"tag", nullptr}}, "tag"},
        {"tag_usage", {{"ids", "1,2"}}, "ids"},
        {"list_tagged", json::object(), "tag"},
        {"list_tagged_ids", {{"tag", false}}, "tag"},
    });
    // A refused call must leave neither a tag row nor an undo event behind.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM user_tags"), 0);
    EXPECT_EQ(undo_events(), 0u);
}

}  // namespace
}  // namespace vexlo::app::testing
