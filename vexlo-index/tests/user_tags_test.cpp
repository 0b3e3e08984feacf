/*
 * Tests user tags from storage up to browsing: how names are normalised, how photos gain and lose
 * tags, and which photos the counts and lists leave out. The fixture stores three photos, and the
 * tests call short-lived stores on one database, so state passes from step to step through its
 * tables. Later tests follow the switch, a stored filter whose matching photos show up in a search
 * view. It has to keep up with tagging, hiding and picks, and a tag switch goes off once no shown
 * photo carries its tag. The last test covers tags promised to a path before its file is stored.
 */
#include <gtest/gtest.h>

#include "storage/shared_queries.hpp"
#include "test_library.hpp"
#include "test_writer.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"
#include "vexlo/index/browse/view_filter.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::index {
namespace {

using Ids = std::vector<std::int64_t>;
using core::TagUse;
using core::UserTagCount;
using core::UserTagFilter;

class UserTags : public testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        f_ = folder();
        // The falling times make a_ the newest and c_ the oldest, so a newest-first list reads a_,
        // b_, c_.
        a_ = photo(f_, "a.jpg", T + 3);
        b_ = photo(f_, "b.jpg", T + 2);
        c_ = photo(f_, "c.jpg", T + 1);
    }

    // Returns the spelling that was stored, which can differ from `name`. A failure is recorded
    // without ending the test, and the result is then an empty string.
    std::string tag(const Ids& ids, const std::string& name) {
        auto t = UserTagStore(db()).tag_photos(ids, name);
        EXPECT_TRUE(t) << (t ? "" : t.error().log_form());
        return t.value_or("");
    }
    Ids tagged(const std::string& name) { return UserTagStore(db()).list_tagged_ids(name).value(); }
    // Reads the table directly, past the browsing code, so a test can tell stale rows from rows
    // that a view merely leaves out.
    Ids utag_hits() {
        auto c = test_writer(db());
        auto st = c->prepare("SELECT photo_id FROM utag_hits ORDER BY photo_id");
        Ids out;
        while (st->step().value()) out.push_back(st->int64(0));
        return out;
    }
    // With only `search` set, the view yields the photos that the switch currently picks out.
    Ids search_hits() {
        ViewFilter v;
        v.search = true;
        return BrowseStore(db()).photo_ids_in(v).value();
    }

    std::int64_t f_ = 0, a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(UserTags, NamesAreNormalisedThroughStorage) {
    struct Case {
        const char* typed;
        std::optional<std::string> stored;
    };
    // A row without a stored name has to be refused.
    const Case cases[] = {
        {"  #Summer \t  trip ", "Summer trip"},
        {"Beach", "Beach"},
        {"beach", "Beach"},  // joins the existing spelling
        {"BEACH", "Beach"},
        {"#", std::nullopt},
        {"   ", std::nullopt},
        {"bad\xff", std::nullopt},
    };
    // The rows share one database and run in order: "Beach" has to be stored before "beach" and
    // "BEACH" can join it. The four accepted rows all tag a_, yet leave it with two tags, which
    // the count below checks.
    for (const auto& c : cases) {
        auto t = UserTagStore(db()).tag_photos({a_}, c.typed);
        if (!c.stored) {
            ASSERT_FALSE(t) << c.typed;
            EXPECT_EQ(t.error(), core::VexloError::invalid("Type a name for the tag, up to 60 characters."));
            continue;
        }
        ASSERT_TRUE(t) << c.typed;
        EXPECT_EQ(*t, *c.stored) << c.typed;
    }
    // The limit is inclusive: 61 characters are refused and 60 pass. The long name goes on b_ so
    // that the count for a_ stays at 2.
    EXPECT_FALSE(UserTagStore(db()).tag_photos({a_}, std::string(61, 'x')));
    EXPECT_EQ(tag({b_}, std::string(60, 'x')), std::string(60, 'x'));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM user_tags WHERE photo_id = " + std::to_string(a_)), 2);
    EXPECT_EQ(UserTagStore(db()).user_tags().value(),
              (std::vector<UserTagCount>{{"Beach", 1}, {"Summer trip", 1}, {std::string(60, 'x'), 1}}));
}

TEST_F(UserTags, TaggingUntaggingAndLists) {
    // a_ is given twice and has to be listed once.
    EXPECT_EQ(tag({c_, a_, 999, a_}, "trip"), "trip");
    EXPECT_EQ(tagged("trip"), (Ids{a_, c_}));  // newest first; unknown ids skipped
    EXPECT_EQ(tagged("TRIP"), (Ids{a_, c_}));
    auto photos = UserTagStore(db()).list_tagged("trip").value();
    ASSERT_EQ(photos.size(), 2u);
    EXPECT_EQ(photos[0].id, a_);

    // b_ does not carry the tag, and the call still succeeds and removes it from a_.
    ASSERT_TRUE(UserTagStore(db()).untag_photos({a_, b_}, "  TRIP \n"));
    EXPECT_EQ(tagged("trip"), (Ids{c_}));
    // Only surrounding blanks go: "#trip" is another name.
    ASSERT_TRUE(UserTagStore(db()).untag_photos({c_}, "#trip"));
    EXPECT_EQ(tagged("trip"), (Ids{c_}));
    // Untagging with a name that no photo carries is a success, not an error.
    ASSERT_TRUE(UserTagStore(db()).untag_photos({c_}, "nothing"));
}

TEST_F(UserTags, CountsLeaveOutPhotosThatAreNotShown) {
    tag({a_, b_, c_}, "x");
    tag({a_}, "y");
    // Plain SQL sets the flags, so b_ and c_ keep their tags and just stop being shown: "x" is on
    // three photos but counts 1.
    exec("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(b_));
    exec("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(c_));
    tag({b_}, "only-hidden");
    EXPECT_EQ(UserTagStore(db()).user_tags().value(), (std::vector<UserTagCount>{{"x", 1}, {"y", 1}}));
    EXPECT_EQ(tagged("x"), (Ids{a_}));
    // Every stored tag is in the usage, whatever the photos' state.
    EXPECT_EQ(UserTagStore(db()).tag_usage({}).value(), (std::vector<TagUse>{{"only-hidden", 0}, {"x", 0}, {"y", 0}}));
    // Usage counts the given ids whether shown or not: a_ and the hidden b_ make 2 for "x", and
    // 999 adds nothing.
    EXPECT_EQ(UserTagStore(db()).tag_usage({a_, b_, 999}).value(),
              (std::vector<TagUse>{{"only-hidden", 1}, {"x", 2}, {"y", 1}}));
    auto c = test_writer(db());
    EXPECT_FALSE(tag_is_listed(*c, "only-hidden").value());
    EXPECT_TRUE(tag_is_listed(*c, "X").value());
}

TEST_F(UserTags, SwitchFollowsTagsAndTurnsOffWhenATagIsNoLongerListed) {
    tag({a_}, "dog");
    ASSERT_TRUE(UserTagStore(db()).set_user_tag_filter(UserTagFilter::tag("DOG")));
    // The switch keeps the text it was set with, while matching it to "dog" ignores case.
    EXPECT_EQ(UserTagStore(db()).active_user_tag().value(), "tag:DOG");
    EXPECT_EQ(search_hits(), (Ids{a_}));
    tag({c_}, "dog");
    EXPECT_EQ(search_hits(), (Ids{a_, c_}));
    ASSERT_TRUE(UserTagStore(db()).untag_photos({a_, c_}, "dog"));
    EXPECT_FALSE(UserTagStore(db()).active_user_tag().value());
    EXPECT_TRUE(utag_hits().empty());

    // Hiding the last shown photo of a tag turns the switch off too.
    tag({b_}, "cat");
    ASSERT_TRUE(UserTagStore(db()).set_user_tag_filter(UserTagFilter::tag("cat")));
    ASSERT_TRUE(PhotoStore(db()).hide({b_}));
    EXPECT_FALSE(UserTagStore(db()).active_user_tag().value());

    // Setting it to a tag nobody shown carries turns it off at once.
    ASSERT_TRUE(UserTagStore(db()).set_user_tag_filter(UserTagFilter::tag("cat")));
    // Counted in the table itself, because active_user_tag() clears such a row when it reads it
    // and would hide a switch that had been left on.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM filter_state"), 0);
    ASSERT_TRUE(UserTagStore(db()).set_user_tag_filter(UserTagFilter::tag("dog")));
    ASSERT_TRUE(UserTagStore(db()).set_user_tag_filter(std::nullopt));
    EXPECT_FALSE(UserTagStore(db()).active_user_tag().value());
}

TEST_F(UserTags, ReadingTheSwitchClearsATagThatStoppedBeingListed) {
    tag({a_}, "dog");
    ASSERT_TRUE(UserTagStore(db()).set_user_tag_filter(UserTagFilter::tag("dog")));
    exec("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(a_));  // no refresh
    // The order matters: the row is still there before active_user_tag() runs, and that read is
    // what deletes it.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM filter_state"), 1);
    EXPECT_FALSE(UserTagStore(db()).active_user_tag().value());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM filter_state"), 0);
    EXPECT_TRUE(search_hits().empty());
    // A stored value that is no switch text is answered as stored and left alone.
    exec("INSERT INTO filter_state(name, value) VALUES ('utag', 'tag:')");
    EXPECT_EQ(UserTagStore(db()).active_user_tag().value(), "tag:");
}

TEST_F(UserTags, PickedSwitchFollowsPicks) {
    ASSERT_TRUE(UserTagStore(db()).set_user_tag_filter(UserTagFilter::picked()));
    EXPECT_EQ(UserTagStore(db()).active_user_tag().value(), "picked");
    EXPECT_TRUE(search_hits().empty());
    exec("INSERT INTO picks(photo_id, picked_at) VALUES (" + std::to_string(b_) + ", 1)");
    {
        // The pick was inserted past the stores, so the hits have to be rebuilt by hand.
        auto c = test_writer(db());
        ASSERT_TRUE(refresh_utag_hits(*c));
    }
    EXPECT_EQ(search_hits(), (Ids{b_}));
    ASSERT_TRUE(PhotoStore(db()).hide({b_}));  // drops the pick
    EXPECT_TRUE(utag_hits().empty());
    // Unlike a tag switch, "picked" stays on when it has nothing to show.
    EXPECT_EQ(UserTagStore(db()).active_user_tag().value(), "picked");
}

TEST_F(UserTags, PromisedTagsLandWhenTheFileIsStored) {
    tag({a_}, "Trip");
    // No photo has this path yet, but the promised name already takes the spelling "Trip" found on
    // a_.
    EXPECT_EQ(UserTagStore(db()).tag_path_when_known("/photos/new.jpg", " trip ").value(), "Trip");
    EXPECT_EQ(UserTagStore(db()).tag_path_when_known("/photos/new.jpg", "later").value(),
              "later");  // replaces the promise
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_tags"), 1);
    // A refused name leaves the earlier promise in place, as "later" still lands below.
    auto bad = UserTagStore(db()).tag_path_when_known("/photos/new.jpg", "  ");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), core::VexloError::Kind::Invalid);

    // Storing the file at the promised path applies the tag and uses up the promise.
    const auto n = photo(f_, "new.jpg", T);
    EXPECT_EQ(tagged("later"), (Ids{n}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_tags"), 0);
    // A known path is tagged at once.
    EXPECT_EQ(UserTagStore(db()).tag_path_when_known("/photos/b.jpg", "trip").value(), "Trip");
    EXPECT_EQ(tagged("trip"), (Ids{a_, b_}));
}

}  // namespace
}  // namespace vexlo::index
