/*
 * Exercises fixed and live slideshows and the named filter sets against a real library. A fixed
 * slideshow plays a stored, ordered list of photos, while a live one works out its photos from a
 * filter each time it is read. The fixture makes photos and slideshows, and the tests change them
 * through SlideshowStore or by SQL and read them back by id. Returned Slideshow values are copies,
 * so a change to one counts only after save_slideshow. The last test covers the list functions
 * alone, without a library.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "test_library.hpp"
#include "test_writer.hpp"
#include "vexlo/core/slideshows.hpp"
#include "vexlo/index/browse/pick_store.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"
#include "vexlo/index/slideshows/slideshow_store.hpp"
#include "vexlo/index/slideshows/slideshows.hpp"
#include "vexlo/index/browse/view_filter.hpp"

namespace vexlo::index {
namespace {

using Ids = std::vector<std::int64_t>;
using core::LiveFilter;
using core::Slideshow;

// Whole seconds since the Unix epoch, the unit in which the tests compare last_used and set
// capture times.
std::int64_t now_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class Slideshows : public testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        f_ = folder();
    }
    std::int64_t pic(const std::string& name, std::optional<std::int64_t> taken = T,
                     core::MediaKind kind = core::MediaKind::Photo) {
        return photo(f_, name, taken, kind);
    }
    // A failed create is reported with its log form and yields a default Slideshow, so the test
    // goes on to its own checks instead of reading an empty result.
    Slideshow fixed(const Ids& ids, const std::string& name = "Trip") {
        auto s = SlideshowStore(db()).create_slideshow(name, false, std::nullopt, ids);
        EXPECT_TRUE(s) << (s ? "" : s.error().log_form());
        return s.value_or(Slideshow{});
    }
    // create_slideshow takes no cap, so any cap other than the default 30 needs a second save. The
    // returned value holds the cap as asked for, not as stored: with -3 it still says -3 while the
    // row holds 0.
    Slideshow live(const LiveFilter& f, std::int64_t cap = 30) {
        auto s = SlideshowStore(db()).create_slideshow("Live", true, f, {});
        EXPECT_TRUE(s);
        if (cap != 30) {
            s->cap = cap;
            EXPECT_TRUE(SlideshowStore(db()).save_slideshow(*s));
        }
        return *s;
    }
    Ids ids(std::int64_t show) { return SlideshowStore(db()).slideshow_photo_ids(show).value(); }
    // Reads the raw positions from the table, since slideshow_photo_ids gives only the order and
    // would not show gaps or renumbering.
    Ids positions(std::int64_t show) {
        auto c = test_writer(db());
        auto st = c->prepare("SELECT position FROM slideshow_photos WHERE slideshow_id = " + std::to_string(show) +
                             " ORDER BY position");
        Ids out;
        while (st->step().value()) out.push_back(st->int64(0));
        return out;
    }
    // Success gives an empty string, so comparing with a message fails both when the call succeeds
    // and when it fails for another reason.
    std::string error_of(const core::Status& st) { return st ? "" : st.error().user_message(); }
    template <class T>
    std::string error_of(const core::Result<T>& r) {
        return r ? "" : r.error().user_message();
    }

    std::int64_t f_ = 0;
};

TEST_F(Slideshows, NewFixedSlideshowTakesOnlyPhotosOnceWithDefaults) {
    const auto video = pic("v.mp4", T, core::MediaKind::Video);
    const auto a = pic("a.jpg");
    // The video, the second a and the unknown id are dropped before positions are given out, so a
    // lands at 0 and not at 1.
    const Slideshow s = fixed({video, a, a, 999999}, "  Trip  ");
    EXPECT_EQ(s.name, "Trip");
    EXPECT_EQ(s.kind, core::SlideshowKind::Fixed);
    EXPECT_EQ(s.filter, std::nullopt);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(ids(s.id), Ids{a});
    EXPECT_EQ(positions(s.id), Ids{0});
    EXPECT_EQ(s.cap, 30);
    EXPECT_EQ(s.seconds, 5);
    EXPECT_EQ(s.order, core::SlideshowOrder::Shuffle);
    EXPECT_EQ(s.transition, core::SlideshowTransition::Fade);
    EXPECT_EQ(s.fit, core::SlideshowFit::Fit);
    EXPECT_TRUE(s.caption);
    EXPECT_FALSE(s.screen_saver || s.daily_desktop || s.daily_lock);
    EXPECT_GE(s.last_used, now_s() - 60);
}

TEST_F(Slideshows, NameSecondsAndCapRules) {
    EXPECT_EQ(error_of(SlideshowStore(db()).create_slideshow("   ", false, std::nullopt, {})),
              "Type a name for the slideshow.");
    // 100 characters of two bytes each: the first 80 characters stay.
    std::string long_name;
    for (int i = 0; i < 100; ++i) long_name += "é";
    Slideshow s = fixed({}, long_name);
    EXPECT_EQ(s.name.size(), 160u);

    struct Case {
        std::int64_t seconds, cap, stored_seconds, stored_cap;
    };
    // Seconds are held within 1 to 3600, so 0 becomes 1 and 5000 becomes 3600. A negative cap
    // becomes 0, which means no limit, and there is no upper bound tested for it.
    for (const Case c : {Case{0, -3, 1, 0}, Case{5000, 12, 3600, 12}, Case{7, 0, 7, 0}}) {
        s.seconds = c.seconds;
        s.cap = c.cap;
        ASSERT_TRUE(SlideshowStore(db()).save_slideshow(s));
        // Saving does not correct the caller's copy, so the adjusted values show only after
        // reading the row again.
        const Slideshow back = SlideshowStore(db()).slideshow(s.id).value().value();
        EXPECT_EQ(back.seconds, c.stored_seconds) << c.seconds;
        EXPECT_EQ(back.cap, c.stored_cap) << c.cap;
    }
    s.name = " ";
    EXPECT_EQ(error_of(SlideshowStore(db()).save_slideshow(s)), "Type a name for the slideshow.");
    EXPECT_EQ(error_of(SlideshowStore(db()).duplicate_slideshow(s.id, "")), "Type a name for the slideshow.");
    // Two slideshows may share a name.
    EXPECT_EQ(fixed({}, "Same").name, fixed({}, "Same").name);
}

TEST_F(Slideshows, EachSwitchIsOnForAtMostOneSlideshow) {
    Slideshow a = fixed({}, "A"), b = fixed({}, "B"), c = fixed({}, "C");
    a.screen_saver = a.daily_desktop = true;
    ASSERT_TRUE(SlideshowStore(db()).save_slideshow(a));
    // Taking the screen saver switch clears it on A's row, but the local a still says true. Saving
    // that stale copy again would take the switch back from B.
    b.screen_saver = b.daily_lock = true;
    ASSERT_TRUE(SlideshowStore(db()).save_slideshow(b));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM slideshows WHERE screen_saver = 1"), 1);
    EXPECT_EQ(SlideshowStore(db()).screen_saver_slideshow().value()->id, b.id);
    auto [desk, lock] = SlideshowStore(db()).daily_slideshows().value();
    EXPECT_EQ(desk->id, a.id);  // b's save left a's other switch alone
    EXPECT_EQ(lock->id, b.id);

    // Saving with a switch off touches only that row.
    c.name = "C2";
    ASSERT_TRUE(SlideshowStore(db()).save_slideshow(c));
    EXPECT_EQ(SlideshowStore(db()).screen_saver_slideshow().value()->id, b.id);

    // The copy of the screen saver is not the screen saver.
    const Slideshow copy = SlideshowStore(db()).duplicate_slideshow(b.id, "B copy").value();
    // If a copy kept the switches, two rows would hold the same one and break the rule of one
    // slideshow for each switch.
    EXPECT_FALSE(copy.screen_saver || copy.daily_lock);

    // The arguments do not follow the order screen saver, desktop, lock: the false in the middle
    // is the one that spares the daily lock, as the checks below show.
    ASSERT_TRUE(SlideshowStore(db()).clear_switches(true, false, true));
    EXPECT_EQ(SlideshowStore(db()).screen_saver_slideshow().value(), std::nullopt);
    auto [d2, l2] = SlideshowStore(db()).daily_slideshows().value();
    EXPECT_EQ(d2, std::nullopt);
    EXPECT_EQ(l2->id, b.id);
}

TEST_F(Slideshows, SavingAnUnknownIdChangesNothing) {
    Slideshow a = fixed({}, "A");
    a.screen_saver = true;
    ASSERT_TRUE(SlideshowStore(db()).save_slideshow(a));
    Slideshow ghost = a;
    ghost.id = 999;
    ghost.name = "Ghost";
    // The ghost carries screen_saver = true, so clearing the switch on other rows must depend on
    // the saved row being there. Otherwise this save would leave no screen saver at all. It also
    // must not insert a row.
    ASSERT_TRUE(SlideshowStore(db()).save_slideshow(ghost));
    EXPECT_EQ(SlideshowStore(db()).screen_saver_slideshow().value()->id, a.id);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM slideshows"), 1);
}

TEST_F(Slideshows, AddingRemovingReorderingAndReplacing) {
    const auto a = pic("a.jpg"), b = pic("b.jpg"), c = pic("c.jpg"), d = pic("d.jpg");
    const std::int64_t s = fixed({a, b}).id;

    // Inserting at 0 puts c and d first in the order given and moves a and b from positions 0 and
    // 1 to 2 and 3.
    ASSERT_TRUE(SlideshowStore(db()).slideshow_add(s, {c, d}, 0));
    EXPECT_EQ(ids(s), (Ids{c, d, a, b}));
    EXPECT_EQ(positions(s), (Ids{0, 1, 2, 3}));

    const std::int64_t t = fixed({a, b}).id;
    // Index 5 in a list of two means the end. Photos already in the slideshow keep their place, so
    // a is neither moved nor added twice.
    ASSERT_TRUE(SlideshowStore(db()).slideshow_add(t, {c, d, a}, 5));  // past the end; a is there already
    EXPECT_EQ(ids(t), (Ids{a, b, c, d}));

    const std::int64_t u = fixed({a, b, c}).id;
    // Removal leaves a gap at position 1 instead of renumbering, so positions give an order and
    // must not be used as list indexes.
    ASSERT_TRUE(SlideshowStore(db()).slideshow_remove(u, {b}));
    EXPECT_EQ(positions(u), (Ids{0, 2}));
    // Without an index the photo goes after the highest position, 2, and gets 3. Using the count
    // of photos would give 2 and clash with c.
    ASSERT_TRUE(SlideshowStore(db()).slideshow_add(u, {d}, std::nullopt));
    EXPECT_EQ(positions(u), (Ids{0, 2, 3}));
    EXPECT_EQ(ids(u), (Ids{a, c, d}));

    const std::int64_t x = 424242;
    const std::int64_t r = fixed({a, b, c}).id;
    // The unknown x and the second c are ignored, and b, which the new order does not name,
    // follows at the end. An incomplete order therefore never loses a photo.
    ASSERT_TRUE(SlideshowStore(db()).slideshow_reorder(r, {c, x, c, a}));
    EXPECT_EQ(ids(r), (Ids{c, a, b}));

    // Replacing starts the positions again from 0, and an empty list is allowed and leaves an
    // empty slideshow.
    ASSERT_TRUE(SlideshowStore(db()).slideshow_replace(r, {d, b}));
    EXPECT_EQ(ids(r), (Ids{d, b}));
    EXPECT_EQ(positions(r), (Ids{0, 1}));
    ASSERT_TRUE(SlideshowStore(db()).slideshow_replace(r, {}));
    EXPECT_EQ(SlideshowStore(db()).slideshow(r).value()->count, 0);

    // Unknown slideshows: nothing changes and nothing fails, but photos cannot be added to one.
    EXPECT_TRUE(SlideshowStore(db()).slideshow_remove(999, {a}));
    EXPECT_TRUE(SlideshowStore(db()).slideshow_reorder(999, {a}));
    EXPECT_FALSE(SlideshowStore(db()).slideshow_add(999, {a}, std::nullopt));
    EXPECT_EQ(ids(999), Ids{});
}

TEST_F(Slideshows, MissingPhotosAreKeptButNotPlayedAndDeletionsCascade) {
    const auto a = pic("a.jpg"), b = pic("b.jpg");
    const std::int64_t s = fixed({a, b}).id;
    // A missing photo is left out of both the played ids and the count, but its row in
    // slideshow_photos stays, so it returns to its old place once the file is back.
    exec("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(a));
    EXPECT_EQ(ids(s), Ids{b});
    EXPECT_EQ(SlideshowStore(db()).slideshow(s).value()->count, 1);
    exec("UPDATE photos SET missing = 0 WHERE id = " + std::to_string(a));
    EXPECT_EQ(ids(s), (Ids{a, b}));

    exec("DELETE FROM photos WHERE id = " + std::to_string(b));
    EXPECT_EQ(ids(s), Ids{a});
    ASSERT_TRUE(SlideshowStore(db()).delete_slideshow(s));
    // Only a was left in the slideshow by now, and its entry must go along with the slideshow row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM slideshow_photos"), 0);
    EXPECT_EQ(error_of(SlideshowStore(db()).duplicate_slideshow(s, "Again")), "That slideshow is gone.");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM slideshows"), 0);
}

TEST_F(Slideshows, DuplicateCopiesSettingsAndPhotos) {
    const auto a = pic("a.jpg"), b = pic("b.jpg");
    Slideshow s = fixed({b, a});
    // These values all differ from the defaults of 5, Fade and Fit, so a copy made from defaults
    // alone would fail.
    s.seconds = 9;
    s.transition = core::SlideshowTransition::Zoom;
    s.fit = core::SlideshowFit::Fill;
    ASSERT_TRUE(SlideshowStore(db()).save_slideshow(s));
    const Slideshow copy = SlideshowStore(db()).duplicate_slideshow(s.id, "Copy").value();
    EXPECT_EQ(copy.name, "Copy");
    EXPECT_EQ(copy.seconds, 9);
    EXPECT_EQ(copy.transition, core::SlideshowTransition::Zoom);
    EXPECT_EQ(copy.fit, core::SlideshowFit::Fill);
    EXPECT_EQ(ids(copy.id), (Ids{b, a}));
    // Most recently used first.
    exec("UPDATE slideshows SET last_used = 1 WHERE id = " + std::to_string(copy.id));
    // The copy was created last, but last_used = 1 puts it behind the original, which shows that
    // the list does not go by id.
    const auto all = SlideshowStore(db()).slideshows().value();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, s.id);
    EXPECT_EQ(all[1].count, 2);
    ASSERT_TRUE(SlideshowStore(db()).touch_slideshow(copy.id));
    EXPECT_EQ(SlideshowStore(db()).slideshows().value()[0].id, copy.id);
}

TEST_F(Slideshows, LiveSlideshowPlaysNewestFirstUpToItsCap) {
    Ids dated;
    // Each photo is one second newer than the one before, so newest first means counting i down
    // from 34. A cap of 30 then ends at i = 5.
    for (int i = 0; i < 35; ++i) dated.push_back(pic("d" + std::to_string(i) + ".jpg", T + i));
    const auto undated = pic("u.jpg", std::nullopt);
    // The video and the hidden photo are newer than all the others, so either would come first in
    // the results if it were let through.
    pic("v.mp4", T + 100, core::MediaKind::Video);
    const auto hidden = pic("h.jpg", T + 200);
    exec("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(hidden));

    const Slideshow capped = live({});
    const Ids got = ids(capped.id);
    ASSERT_EQ(got.size(), 30u);
    EXPECT_EQ(got.front(), dated[34]);
    EXPECT_EQ(got.back(), dated[5]);
    EXPECT_EQ(capped.count, 30);

    const Slideshow all = live({}, -3);  // stored as 0: no limit
    const Ids every = ids(all.id);
    // The 35 dated photos and the undated one make 36.
    ASSERT_EQ(every.size(), 36u);
    EXPECT_EQ(every.back(), undated);  // undated after every dated photo
    EXPECT_EQ(SlideshowStore(db()).slideshow(all.id).value()->count, 36);

    // A broken stored filter plays like no filter.
    exec("UPDATE slideshows SET filter = '{broken' WHERE id = " + std::to_string(all.id));
    // The slideshow stays live with no filter at all, so it plays the same 36 photos instead of
    // failing.
    EXPECT_EQ(SlideshowStore(db()).slideshow(all.id).value()->filter, std::nullopt);
    EXPECT_EQ(ids(all.id).size(), 36u);
}

TEST_F(Slideshows, LiveFilterConditions) {
    const std::int64_t now = now_s();
    // Six days lies inside the seven-day window tested below and eight days outside it, with a day
    // to spare on each side so that the time the test takes does not matter.
    const auto week_old = pic("w.jpg", now - 6 * 86'400);
    const auto older = pic("o.jpg", now - 8 * 86'400);
    const auto undated = pic("u.jpg", std::nullopt);
    const auto beach = pic("b.jpg", T);
    ASSERT_TRUE(UserTagStore(db()).tag_photos({beach}, "beach"));
    ASSERT_TRUE(PickStore(db()).set_pick(older, true));
    exec("UPDATE photos SET gps_lat = 10, gps_lon = 20 WHERE id = " + std::to_string(week_old));

    LiveFilter recent;
    recent.recent_days = 7;
    // If since were used, it would also let in the photo that is eight days old.
    recent.since = 0;  // recent_days wins
    LiveFilter undated_only;
    // This value of since selects photos without a date. The until of 5 must then be ignored,
    // because an undated photo has no time to compare with it.
    undated_only.since = UNDATED_SINCE;
    undated_only.until = 5;
    LiveFilter videos;
    videos.kind = core::MediaKind::Video;
    LiveFilter bad_box;
    // The values run south, west, north, east. Impossible bounds match nothing; treating them as
    // no filter would play the whole library.
    bad_box.bounds = core::Bounds{20, 0, 10, 30};  // south north of north
    LiveFilter box;
    // Latitude 10 lies between 5 and 15 and longitude 20 between 15 and 25. The other photos have
    // no position and cannot match.
    box.bounds = core::Bounds{5, 15, 15, 25};
    LiveFilter picked;
    picked.utag = "picked";
    LiveFilter tagged;
    tagged.utag = "tag:beach";
    LiveFilter bare_tag;
    // A utag without the tag: prefix is still taken as a user tag and finds the same photo.
    bare_tag.utag = "beach";

    struct Case {
        const char* what;
        LiveFilter filter;
        Ids want;
    };
    const std::vector<Case> cases = {
        {"recent days", recent, {week_old}},
        {"undated only", undated_only, {undated}},
        {"videos", videos, {}},
        {"rejected bounds", bad_box, {}},
        {"bounds", box, {week_old}},
        {"picked", picked, {older}},
        {"user tag", tagged, {beach}},
        {"bare user tag", bare_tag, {beach}},
    };
    // Every case makes its own live slideshow, all named "Live", and the label tells which one
    // failed.
    for (const auto& c : cases) EXPECT_EQ(ids(live(c.filter).id), c.want) << c.what;
}

TEST_F(Slideshows, FilterSetsByNameWithoutCase) {
    LiveFilter f;
    f.since = 1000;
    // The set_name in the given filter is overwritten with the trimmed name of the set, so the two
    // cannot disagree.
    f.set_name = "stale";
    const auto beach = SlideshowStore(db()).save_filter_set("  Beach ", f).value();
    EXPECT_EQ(beach.name, "Beach");
    EXPECT_EQ(beach.filter.set_name, "Beach");
    EXPECT_EQ(beach.filter.since, 1000);
    EXPECT_EQ(error_of(SlideshowStore(db()).save_filter_set("BEACH", f)),
              "A filter set with that name already exists.");
    EXPECT_EQ(error_of(SlideshowStore(db()).save_filter_set("  ", f)), "Type a name for the filter set.");
    // Letters outside ASCII keep their case.
    EXPECT_TRUE(SlideshowStore(db()).save_filter_set("Été", f));
    // Only ASCII letters are compared without case, so É and é differ here and both names are
    // accepted, although t and T alone would count as equal.
    EXPECT_TRUE(SlideshowStore(db()).save_filter_set("éTÉ", f));

    const auto city = SlideshowStore(db()).save_filter_set("city", f).value();
    EXPECT_EQ(error_of(SlideshowStore(db()).rename_filter_set(city.id, "beach")),
              "A filter set with that name already exists.");
    // The check for a taken name must leave out the set being renamed, or changing only its case
    // would be refused.
    const auto renamed =
        SlideshowStore(db()).rename_filter_set(beach.id, "BEACH").value();  // its own name in another case
    EXPECT_EQ(renamed.filter.set_name, "BEACH");
    EXPECT_EQ(SlideshowStore(db()).filter_set(beach.id).value()->filter.set_name, "BEACH");
    EXPECT_EQ(error_of(SlideshowStore(db()).rename_filter_set(999, "x")), "That filter set is gone.");

    const auto sets = SlideshowStore(db()).filter_sets().value();
    // These are BEACH, city and the two accented names. The checks cover only the first two
    // places, where the names starting with ASCII letters come.
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_EQ(sets[0].name, "BEACH");
    EXPECT_EQ(sets[1].name, "city");

    exec("UPDATE filter_sets SET filter = 'nope' WHERE id = " + std::to_string(city.id));
    // An unreadable filter in a set reads as a default LiveFilter, whereas in a slideshow it reads
    // as no filter value.
    EXPECT_EQ(SlideshowStore(db()).filter_set(city.id).value()->filter, LiveFilter{});
    ASSERT_TRUE(SlideshowStore(db()).delete_filter_set(city.id));
    // Deleting a set that is already gone succeeds and changes nothing.
    EXPECT_TRUE(SlideshowStore(db()).delete_filter_set(city.id));
    EXPECT_EQ(SlideshowStore(db()).filter_set(city.id).value(), std::nullopt);
}

TEST(SlideshowOrder, InsertAndReorderLists) {
    EXPECT_EQ(slideshows::insert_at({1, 2}, {3, 4}, 1), (Ids{1, 3, 4, 2}));
    // An index past the end is cut down to the end, so 7 on an empty list simply appends.
    EXPECT_EQ(slideshows::insert_at({}, {3}, 7), (Ids{3}));
    EXPECT_EQ(slideshows::reordered({1, 2, 3}, {}), (Ids{1, 2, 3}));
    // 3 is taken once, 9 is not in the list and is skipped, 2 follows, and the unnamed 1 is put
    // last.
    EXPECT_EQ(slideshows::reordered({1, 2, 3}, {3, 3, 9, 2}), (Ids{3, 2, 1}));
}

}  // namespace
}  // namespace vexlo::index
