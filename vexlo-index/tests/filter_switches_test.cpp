/*
 * Checks the switches that narrow the search view: search hits, machine tag, person, camera,
 * missing data, sharing and picks. The tests set them through the stores, which note the switches
 * in filter_state and matching photos in hit tables, and then read the view back with searched().
 * The switches belong to the connection, so reopen() clears them, while photos and settings stay
 * in the file. Sharing also depends on the sync folder setting, which a test has to make first. A
 * separate test at the end covers stored file keys.
 */
#include <gtest/gtest.h>

#include <functional>

#include "storage/shared_queries.hpp"
#include "test_library.hpp"
#include "test_writer.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/browse/filter_switches.hpp"
#include "vexlo/index/browse/switch_store.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"
#include "vexlo/index/browse/view_filter.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::index {
namespace {

using Ids = std::vector<std::int64_t>;

// Five photos in two folders with machine tags, faces, cameras, positions,
// sharing codes and picks; the second folder feeds the sync folder.
class Switches : public testing::LibraryTest {
protected:
    // Taken times fall from T + 5 for a to T + 1 for e, and the view lists the newest first, so
    // expected ids are written in the order a to e. The ids and g_ must be set before the first
    // fmt() call, which puts them into the SQL.
    void SetUp() override {
        LibraryTest::SetUp();
        f_ = folder("/f");
        g_ = folder("/g");
        a_ = add(f_, "a.jpg", T + 5, "NIKON D750", 1.0);
        b_ = add(f_, "b.jpg", T + 4, "Nikon D850", std::nullopt);
        // Photos c and e share one camera name, while a and b share a vendor in different
        // capitals, for the name and vendor cases.
        c_ = add(g_, "c.jpg", T + 3, "Canon EOS R", 2.0);
        d_ = add(g_, "d.jpg", T + 2, std::nullopt, std::nullopt);
        e_ = add(g_, "e.jpg", T + 1, "Canon EOS R", 3.0);
        exec(
            fmt("INSERT INTO photo_tags(photo_id, tag, score) VALUES (%1, 'dog', 0.9), (%2, 'dog', 0.8), "
                "(%3, 'beach', 0.7), (%2, 'beach', 0.6)"));
        exec("INSERT INTO people(id, name, centroid) VALUES (1, 'Ann', x''), (2, NULL, x'')");
        // Photo a has two faces of person 1, so a person switch that listed faces instead of
        // photos would show it twice.
        exec(
            fmt("INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES "
                "(%1, 0, 0, 1, 1, 1, x'', 1), (%1, 0, 0, 1, 1, 1, x'', 1), (%3, 0, 0, 1, 1, 1, x'', 1), "
                "(%4, 0, 0, 1, 1, 1, x'', 2)"));
        // Photo d is private and also lies in the feeding folder, so it tests that "new" leaves
        // private items out.
        exec(fmt("UPDATE photos SET share = 3 WHERE id IN (%2, %4)"));
        exec(fmt("UPDATE folders SET feeds_master = 1 WHERE id = %g"));
        exec(fmt("INSERT INTO picks(photo_id, picked_at) VALUES (%1, 1), (%5, 2)"));
    }

    // One number serves as both latitude and longitude; without it the photo has no position and
    // counts as missing its location. A failed insert is reported and gives id 0.
    std::int64_t add(std::int64_t folder_id, const std::string& name, std::int64_t taken,
                     std::optional<std::string> camera, std::optional<double> lat) {
        core::PhotoMeta m;
        m.taken_at = taken;
        m.camera = std::move(camera);
        m.gps_lat = lat;
        m.gps_lon = lat;
        auto id = PhotoStore(db()).upsert_photo(folder_id, "/photos/" + name, 100, 1, m);
        EXPECT_TRUE(id);
        return id.value_or(0);
    }

    // %1..%5 are the photo ids, %g the second folder.
    std::string fmt(std::string sql) const {
        // Each key is two characters long and the number put in holds no percent sign, so the
        // search for a key comes to an end. With a_ = 1, "id = %1" becomes "id = 1". SQL passed
        // here can't use these pairs for anything else, such as a LIKE pattern.
        const std::pair<const char*, std::int64_t> subst[] = {{"%1", a_}, {"%2", b_}, {"%3", c_},
                                                              {"%4", d_}, {"%5", e_}, {"%g", g_}};
        for (const auto& [k, v] : subst) {
            for (auto pos = sql.find(k); pos != std::string::npos; pos = sql.find(k))
                sql.replace(pos, 2, std::to_string(v));
        }
        return sql;
    }

    // The search view: its list agrees with its count.
    Ids searched() {
        // The limit of 100 is well above the five photos, so the length of the list can be
        // compared with the full count.
        ViewFilter v;
        v.search = true;
        auto page = BrowseStore(db()).list_photos_in(v, 0, 100);
        EXPECT_TRUE(page);
        Ids out;
        for (const auto& p : page.value_or(std::vector<core::Photo>{})) out.push_back(p.id);
        EXPECT_EQ(BrowseStore(db()).count_photos_in(v).value(), static_cast<std::int64_t>(out.size()));
        return out;
    }

    // Left out of SetUp because some tests need a library without a sync folder.
    void sync_folder() { ASSERT_TRUE(SettingStore(db()).set_setting("master_folder", "/sync")); }

    std::int64_t f_ = 0, g_ = 0, a_ = 0, b_ = 0, c_ = 0, d_ = 0, e_ = 0;
};

TEST_F(Switches, EachSwitchNarrowsTheSearchView) {
    // The setting is kept in the file and so outlasts the reopen() before each case; without it
    // the two sharing cases would switch nothing on.
    sync_folder();
    struct Case {
        const char* name;
        // Takes the handle as an argument, so that each case sets its switch on the connection
        // opened just before it.
        std::function<Status(Db&)> set;
        std::function<Ids()> expected;
    };
    const std::vector<Case> cases = {
        {"search results, repeats and unknown ids",
         [&](Db& d) {
             // Repeats collapse, 999 matches no photo, and the result follows the order of the
             // view, not that of the hits: c, a, 999, a gives a, c.
             return SwitchStore(d).set_search_hits({c_, a_, 999, a_});
         },
         [&] {
             return Ids{a_, c_};
         }},
        {"empty search results", [](Db& d) { return SwitchStore(d).set_search_hits({}); }, [] { return Ids{}; }},
        {"machine tag", [](Db& d) { return SwitchStore(d).set_tag_filter("dog"); },
         [&] {
             return Ids{a_, b_};
         }},
        {"machine tag nobody has", [](Db& d) { return SwitchStore(d).set_tag_filter("cat"); }, [] { return Ids{}; }},
        {"person", [](Db& d) { return SwitchStore(d).set_person_filter(1); },
         [&] {
             return Ids{a_, c_};
         }},
        {"person without faces", [](Db& d) { return SwitchStore(d).set_person_filter(77); }, [] { return Ids{}; }},
        {"camera name matches every raw spelling",
         [](Db& d) { return SwitchStore(d).set_camera_filter("Canon EOS R"); },
         [&] {
             return Ids{c_, e_};
         }},
        {"camera vendor", [](Db& d) { return SwitchStore(d).set_camera_filter("vendor:Nikon"); },
         [&] {
             return Ids{a_, b_};
         }},
        {"missing location", [](Db& d) { return SwitchStore(d).set_missing_filter("location"); },
         [&] {
             return Ids{b_, d_};
         }},
        {"private", [](Db& d) { return SwitchStore(d).set_share_filter("private"); },
         [&] {
             return Ids{b_, d_};
         }},
        {"new for the sync folder", [](Db& d) { return SwitchStore(d).set_share_filter("new"); },
         [&] {
             // Photos c, d and e are in the feeding folder, but d is private; a is in the other
             // folder.
             return Ids{c_, e_};
         }},
        {"picked", [](Db& d) { return UserTagStore(d).set_user_tag_filter(core::UserTagFilter::picked()); },
         [&] {
             return Ids{a_, e_};
         }},
    };
    // With every switch off the search view is empty, not the whole library.
    EXPECT_TRUE(searched().empty()) << "no switch on";
    for (const auto& c : cases) {
        reopen();  // every switch off
        ASSERT_TRUE(c.set(db())) << c.name;
        EXPECT_EQ(searched(), c.expected()) << c.name;
        // The plain view is not narrowed.
        EXPECT_EQ(BrowseStore(db()).count_photos_in({}).value(), 5) << c.name;
    }
}

// An off value is an absent one or, for missing and share, a text the switch does not know;
// "LOCATION" shows that the match minds capitals. The cases share one connection, so each must
// leave nothing behind for the next, whose check expects exactly one row in filter_state.
TEST_F(Switches, OffValuesTurnASwitchOff) {
    struct Case {
        const char* name;
        std::function<Status(Db&)> on;
        std::function<Status(Db&)> off;
    };
    const std::vector<Case> cases = {
        {"text", [](Db& d) { return SwitchStore(d).set_search_hits({1}); },
         [](Db& d) { return SwitchStore(d).clear_search_hits(); }},
        {"tag", [](Db& d) { return SwitchStore(d).set_tag_filter("dog"); },
         [](Db& d) { return SwitchStore(d).set_tag_filter(std::nullopt); }},
        {"person", [](Db& d) { return SwitchStore(d).set_person_filter(1); },
         [](Db& d) { return SwitchStore(d).set_person_filter(std::nullopt); }},
        {"camera", [](Db& d) { return SwitchStore(d).set_camera_filter("Nikon D750"); },
         [](Db& d) { return SwitchStore(d).set_camera_filter(std::nullopt); }},
        {"missing in capitals", [](Db& d) { return SwitchStore(d).set_missing_filter("location"); },
         [](Db& d) { return SwitchStore(d).set_missing_filter("LOCATION"); }},
        {"missing empty", [](Db& d) { return SwitchStore(d).set_missing_filter("location"); },
         [](Db& d) { return SwitchStore(d).set_missing_filter(""); }},
        {"share unknown kind", [](Db& d) { return SwitchStore(d).set_share_filter("private"); },
         [](Db& d) { return SwitchStore(d).set_share_filter("public"); }},
        {"share absent", [](Db& d) { return SwitchStore(d).set_share_filter("private"); },
         [](Db& d) { return SwitchStore(d).set_share_filter(std::nullopt); }},
    };
    // Needed for the share cases, whose first step would otherwise leave filter_state without a
    // row.
    sync_folder();
    for (const auto& c : cases) {
        ASSERT_TRUE(c.on(db())) << c.name;
        ASSERT_EQ(scalar("SELECT COUNT(*) FROM filter_state"), 1) << c.name;
        ASSERT_TRUE(c.off(db())) << c.name;
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM filter_state"), 0) << c.name;
        // Counts can't be negative, so a sum of 0 means that each of these tables is empty, the
        // combined search_hits included.
        EXPECT_EQ(scalar("SELECT (SELECT COUNT(*) FROM text_hits) + (SELECT COUNT(*) FROM tag_hits) + (SELECT COUNT(*) "
                         "FROM person_hits) + (SELECT COUNT(*) FROM camera_hits) + (SELECT COUNT(*) FROM missing_hits) "
                         "+ (SELECT COUNT(*) FROM share_hits) + (SELECT COUNT(*) FROM search_hits)"),
                  0)
            << c.name;
    }
}

// The view holds the photos that are in the hits of every switch that is on. The tag beach gives b
// and c, Canon cuts that to c, and person 2, seen only in d, leaves none. Turning switches off
// brings the photos back in reverse.
TEST_F(Switches, SwitchesIntersectAndWidenAgain) {
    ASSERT_TRUE(SwitchStore(db()).set_tag_filter("beach"));
    EXPECT_EQ(searched(), (Ids{b_, c_}));
    ASSERT_TRUE(SwitchStore(db()).set_camera_filter("vendor:Canon"));
    EXPECT_EQ(searched(), (Ids{c_}));
    ASSERT_TRUE(SwitchStore(db()).set_person_filter(2));
    EXPECT_EQ(searched(), (Ids{}));
    ASSERT_TRUE(SwitchStore(db()).set_person_filter(std::nullopt));
    EXPECT_EQ(searched(), (Ids{c_}));
    ASSERT_TRUE(SwitchStore(db()).set_camera_filter(std::nullopt));
    EXPECT_EQ(searched(), (Ids{b_, c_}));
    // Setting a switch that is on replaces its value and hits.
    ASSERT_TRUE(SwitchStore(db()).set_tag_filter("dog"));
    // If the new hits were added to the old ones, c would still be listed for beach.
    EXPECT_EQ(searched(), (Ids{a_, b_}));
}

TEST_F(Switches, SharingNeedsASyncFolder) {
    // The call succeeds but stores no switch. That active_share() is empty is not due to a check
    // at reading time: it still gives "new" in the next test after the setting is deleted.
    ASSERT_TRUE(SwitchStore(db()).set_share_filter("private"));
    EXPECT_FALSE(SwitchStore(db()).active_share().value());
    EXPECT_TRUE(searched().empty());
    sync_folder();
    ASSERT_TRUE(SwitchStore(db()).set_share_filter("private"));
    EXPECT_EQ(SwitchStore(db()).active_share().value(), "private");
}

TEST_F(Switches, ShareHitsFollowSharingChanges) {
    sync_folder();
    ASSERT_TRUE(SwitchStore(db()).set_share_filter("private"));
    // Written straight to the table, past the stores, so the hits have to be rebuilt by hand.
    // Photo a then joins b and d as private.
    exec(fmt("UPDATE photos SET share = 3 WHERE id = %1"));
    {
        // The writer is destroyed at the end of this block, before searched() uses the handle
        // again.
        auto c = test_writer(db());
        ASSERT_TRUE(rebuild_share_hits(*c));
    }
    EXPECT_EQ(searched(), (Ids{a_, b_, d_}));
    // The "new" condition checks the sync folder itself.
    ASSERT_TRUE(SwitchStore(db()).set_share_filter("new"));
    EXPECT_EQ(searched(), (Ids{c_, e_}));
    // Rebuilding without a sync folder empties the hits but leaves the switch on, so the view is
    // empty while active_share() still answers "new".
    exec("DELETE FROM settings WHERE key = 'master_folder'");
    {
        auto c = test_writer(db());
        ASSERT_TRUE(rebuild_share_hits(*c));
    }
    EXPECT_TRUE(searched().empty());
    EXPECT_EQ(SwitchStore(db()).active_share().value(), "new");
}

TEST_F(Switches, ReadsTellWhichSwitchesAreOn) {
    EXPECT_EQ(SwitchStore(db()).active_filters().value(), ActiveSwitches{});
    EXPECT_FALSE(SwitchStore(db()).find_active().value());
    EXPECT_FALSE(SwitchStore(db()).active_missing().value());
    sync_folder();
    ASSERT_TRUE(SwitchStore(db()).set_tag_filter("dog"));
    // A negative id is stored and read back like any other; the setter does not ask for an
    // existing person.
    ASSERT_TRUE(SwitchStore(db()).set_person_filter(-4));
    ASSERT_TRUE(SwitchStore(db()).set_camera_filter("vendor:Canon"));
    ASSERT_TRUE(SwitchStore(db()).set_missing_filter("location"));
    ASSERT_TRUE(SwitchStore(db()).set_share_filter("new"));
    ASSERT_TRUE(SwitchStore(db()).set_search_hits({}));
    // The combined read covers tag, person and camera; missing and share have reads of their own,
    // checked below.
    EXPECT_EQ(SwitchStore(db()).active_filters().value(), (ActiveSwitches{"dog", -4, "vendor:Canon"}));
    EXPECT_EQ(SwitchStore(db()).active_missing().value(), "location");
    EXPECT_EQ(SwitchStore(db()).active_share().value(), "new");
    EXPECT_TRUE(SwitchStore(db()).find_active().value());
    // A stored person that is not a number reads as no person.
    for (const char* bad : {"x1", "1x", "", "12345678901234567890"}) {
        exec(std::string("UPDATE filter_state SET value = '") + bad + "' WHERE name = 'person'");
        EXPECT_FALSE(SwitchStore(db()).active_filters().value().person) << bad;
    }
}

TEST_F(Switches, HitTablesAreSnapshotsAndDieWithTheConnection) {
    ASSERT_TRUE(SwitchStore(db()).set_missing_filter("location"));
    // Photo b now has a position, yet it stays listed until the switch is set again, even to the
    // same value, which collects the hits anew.
    exec(fmt("UPDATE photos SET gps_lat = 5, gps_lon = 5 WHERE id = %2"));
    EXPECT_EQ(searched(), (Ids{b_, d_}));  // not followed until set again
    ASSERT_TRUE(SwitchStore(db()).set_missing_filter("location"));
    EXPECT_EQ(searched(), (Ids{d_}));
    reopen();
    EXPECT_FALSE(SwitchStore(db()).active_missing().value());
    EXPECT_TRUE(searched().empty());
}

// Both photos are changed after the switch is set. Showing hidden items brings a back without
// setting the switch again, while b, a duplicate, stays out either way.
TEST_F(Switches, HiddenAndDuplicateHitsStayOutOfTheView) {
    ASSERT_TRUE(SwitchStore(db()).set_tag_filter("dog"));
    exec(fmt("UPDATE photos SET hidden = 1 WHERE id = %1"));
    exec(fmt("UPDATE photos SET dup = 1 WHERE id = %2"));
    EXPECT_TRUE(searched().empty());
    BrowseStore(db()).set_show_hidden(true);
    EXPECT_EQ(searched(), (Ids{a_}));
}

// Needs none of the five photos, so it opens a library of its own. The directory is declared
// before the handle, so the handle is destroyed first.
TEST(FileKeys, AreStored) {
    testing::TempDir dir;
    auto db = Db::open(dir / "vexlo.db").value();
    const auto f = FolderStore(db).add_folder("/f").value();
    const auto id = PhotoStore(db).upsert_photo(f, "/f/a.jpg", 1, 1, {}).value();
    ASSERT_TRUE(AnalysisStore(db).set_file_keys(id, "1:abc", "def"));
    auto c = test_writer(db);
    // In SQL, joining text with NULL gives NULL, so this one comparison fails if either key was
    // not stored.
    EXPECT_EQ(c->query_text("SELECT quick_key || '/' || hash FROM photos").value(), "1:abc/def");
}

}  // namespace
}  // namespace vexlo::index
