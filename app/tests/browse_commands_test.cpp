// Browse commands through the real dispatcher against a real library file.
#include "library_fixture.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;
// Sent as `since`, this value picks the items without a date instead of starting a time range;
// DatesAndUndatedItems shows that `until` then has no say.
constexpr std::int64_t kUndated = -9007199254740991;

class BrowseCommandsTest : public LibraryCommandTest {};

// With no rows, lists come back as empty arrays and counts as zero, while the two lookups of a
// single id answer null. An unknown id is therefore an ordinary reply and not an error.
TEST_F(BrowseCommandsTest, EmptyLibrary) {
    EXPECT_EQ(ok("max_photo_id"), 0);
    EXPECT_EQ(ok("list_photos", {{"offset", 0}, {"limit", 200}}), json::array());
    EXPECT_EQ(ok("count_photos"), 0);
    EXPECT_EQ(ok("list_day_groups"), json::array());
    EXPECT_EQ(ok("location_counts"), json({{"without", 0}, {"undated", 0}, {"total", 0}}));
    EXPECT_EQ(ok("kind_counts", {{"ids", json::array()}}), json({0, 0}));
    EXPECT_EQ(ok("get_photo", {{"id", 5}}), nullptr);
    EXPECT_EQ(ok("photo_position", {{"id", 5}}), nullptr);
}

// The insertion order is mixed on purpose of neither id nor time, so a listing sorted by id alone
// would fail both order checks.
TEST_F(BrowseCommandsTest, ListPhotosPagesNewestFirstWithUndatedLast) {
    const auto old = photo("old.jpg", 1'000'000'000);
    const auto undated_a = photo("u1.jpg", std::nullopt);
    const auto mid = photo("mid.jpg", 1'300'000'000);
    const auto undated_b = photo("u2.jpg", std::nullopt);
    const auto newest = photo("new.jpg", 1'600'000'000);
    const auto twin = photo("twin.jpg", 1'300'000'000);  // same time as mid, higher id first

    const std::vector<std::int64_t> newest_order{newest, twin, mid, old, undated_b, undated_a};
    EXPECT_EQ(ids_of(ok("list_photos", {{"offset", 0}, {"limit", 200}})), newest_order);
    // This is not newest_order read backwards. The times and the id tie-break both turn round, so
    // mid now precedes twin, but the undated items stay at the end, with their lower id first.
    EXPECT_EQ(ids_of(ok("list_photos", {{"offset", 0}, {"limit", 200}, {"order", "oldest"}})),
              (std::vector<std::int64_t>{old, mid, twin, newest, undated_a, undated_b}));
    // Without paging arguments the whole id list comes back, in the same default order as
    // list_photos.
    EXPECT_EQ(ok("list_filtered_ids"), json(newest_order));
    EXPECT_EQ(ok("count_photos"), 6);

    // Offset and limit clamps, and a page past the end.
    EXPECT_EQ(ids_of(ok("list_photos", {{"offset", -5}, {"limit", 2}})), (std::vector<std::int64_t>{newest, twin}));
    // A limit of 0 is raised to 1, so offset 2 gives just the third newest item.
    EXPECT_EQ(ids_of(ok("list_photos", {{"offset", 2}, {"limit", 0}})), (std::vector<std::int64_t>{mid}));
    // Negative limits are raised to 1 as well; they neither fail nor mean "no limit".
    EXPECT_EQ(ids_of(ok("list_photos", {{"offset", 0}, {"limit", -7}})), (std::vector<std::int64_t>{newest}));
    // The offset equals the number of items, which is the first position past the end, and gives
    // an empty page.
    EXPECT_EQ(ok("list_photos", {{"offset", 6}, {"limit", 10}}), json::array());

    // The reply record: every key, in order.
    const json first = ok("list_photos", {{"offset", 0}, {"limit", 1}})[0];
    // Key order has to be checked in the reply's text, because nlohmann::json sorts object keys
    // when it parses.
    const auto raw = call("list_photos", {{"offset", 0}, {"limit", 1}}).text;
    // Position 0 is the bracket that opens the array, so the first record has to start at position
    // 1 with its id.
    EXPECT_EQ(raw.find("{\"id\":"), 1u) << raw;
    EXPECT_LT(raw.find("\"duration_ms\""), raw.find("\"missing\"")) << raw;
    EXPECT_EQ(first["taken_at"], 1'600'000'000);
    // An item without a location still carries the key, with null as its value.
    EXPECT_EQ(first["gps_lat"], nullptr);

    // Positions count from 0 within the requested order: mid is at index 2 of newest_order and at
    // index 1 when the oldest comes first.
    EXPECT_EQ(ok("photo_position", {{"id", mid}}), 2);
    EXPECT_EQ(ok("photo_position", {{"id", mid}, {"order", "oldest"}}), 1);
    // The answer is the highest id and not the most recent picture: twin was stored last, although
    // newest has the later date.
    EXPECT_EQ(ok("max_photo_id"), twin);
}

TEST_F(BrowseCommandsTest, PageIsAtMostAThousand) {
    // One recursive statement writes 1005 rows straight into the table, with i as both the path
    // suffix and the capture time.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005) "
        "INSERT INTO photos(folder_id, path, size, mtime, taken_at) SELECT " +
        std::to_string(folder_) + ", '/photos/p' || i, 1, 0, i FROM n");
    // The limit of 5000 is cut to 1000 without an error, so a caller has to go on from offset 1000
    // to reach the remaining 5 of 1005.
    EXPECT_EQ(ok("list_photos", {{"offset", 0}, {"limit", 5000}}).size(), 1000u);
    EXPECT_EQ(ok("list_photos", {{"offset", 1000}, {"limit", 5000}}).size(), 5u);
    EXPECT_EQ(ok("count_photos"), 1005);
}

TEST_F(BrowseCommandsTest, ArgumentsAreCheckedBeforeTheLibraryIsRead) {
    // This single row is what the successful counts at the end of the test find.
    photo("a.jpg", 1);
    // A row holds the command, its arguments and the name of the argument at fault. The cases
    // cover missing keys, wrong types, a fraction where an integer is needed, unknown words and a
    // bounds array with three numbers. Note that photos_among refuses a limit of -1, whereas
    // list_photos clamps a negative one.
    expect_argument_errors({
        {"list_photos", {{"offset", 0}}, "limit"},
        {"list_photos", {{"limit", 10}}, "offset"},
        {"list_photos", {{"offset", 1.5}, {"limit", 10}}, "offset"},
        {"list_photos", {{"offset", 0}, {"limit", 10}, {"folderId", "1"}}, "folderId"},
        {"list_photos", {{"offset", 0}, {"limit", 10}, {"kind", "all"}}, "kind"},
        {"list_photos", {{"offset", 0}, {"limit", 10}, {"order", "random"}}, "order"},
        {"list_photos", {{"offset", 0}, {"limit", 10}, {"bounds", {1, 2, 3}}}, "bounds"},
        {"list_photos", {{"offset", 0}, {"limit", 10}, {"search", 1}}, "search"},
        {"count_photos", {{"since", "yesterday"}}, "since"},
        {"photo_position", json::object(), "id"},
        {"photos_at", {{"indexes", {1, "2"}}}, "indexes"},
        {"photos_among", {{"ids", {1}}, {"photosOnly", true}, {"limit", -1}}, "limit"},
        {"photos_among", {{"ids", {1}}, {"limit", 3}}, "photosOnly"},
        {"kind_counts", {{"ids", 3}}, "ids"},
        {"get_photo", {{"id", nullptr}}, "id"},
    });
    // Null is the same as leaving a key out; keys nobody reads are ignored.
    EXPECT_EQ(ok("count_photos", {{"folderId", nullptr}, {"colour", "blue"}}), 1);
    EXPECT_EQ(ok("count_photos", {{"order", "sideways"}}), 1);  // count_photos does not read order
}

TEST_F(BrowseCommandsTest, PhotosAtPositions) {
    std::vector<std::int64_t> ids;
    // Times rise with i, so ids[9] is at position 0 and ids[6] at position 3.
    for (int i = 0; i < 10; ++i) ids.push_back(photo("p" + std::to_string(i), 1000 + i));
    // Newest first: position 3 is the fourth newest.
    const json got = ok("photos_at", {{"indexes", {3, -1, 3, 999999}}});
    // Positions outside the list, here -1 and 999999, are left out without a placeholder, and a
    // repeated position is answered again. The reply can thus be shorter than the request and its
    // entries need not line up with the indexes sent.
    EXPECT_EQ(ids_of(got), (std::vector<std::int64_t>{ids[6], ids[6]}));

    // The cap of 200 applies to the indexes as sent, before any thought of duplicates: 201 zeros
    // are refused although they name one picture.
    EXPECT_EQ(error("photos_at", {{"indexes", std::vector<int>(201, 0)}}), "Too many items selected.");
    EXPECT_EQ(ok("photos_at", {{"indexes", std::vector<int>(200, 0)}}).size(), 200u);
}

TEST_F(BrowseCommandsTest, DatesAndUndatedItems) {
    // Day 20000 after the epoch is 2024-10-04 in UTC. The first two items fall a few seconds into
    // it, and d3 lies exactly on the next midnight, so it must count for 2024-10-05.
    photo("d1", 86400 * 20000 + 5);
    photo("d2", 86400 * 20000 + 7);
    photo("d3", 86400 * 20001);
    photo("u1", std::nullopt);
    photo("u2", std::nullopt);

    // first_index is the sum of the counts before a group, which makes it the list position of the
    // group's first item: 0, then 1, then 1 + 2 = 3 for the undated group.
    EXPECT_EQ(ok("list_day_groups"), json::parse(R"([{"day":"2024-10-05","count":1,"first_index":0},
        {"day":"2024-10-04","count":2,"first_index":1},{"day":null,"count":2,"first_index":3}])"));
    EXPECT_EQ(ok("list_day_groups", {{"order", "oldest"}})[0]["day"], "2024-10-04");

    // The undated choice ignores until.
    EXPECT_EQ(ok("count_photos", {{"since", kUndated}, {"until", kUndated + 1}}), 2);
    // first_index counts within the filtered list, so the undated group starts at 0 here and not
    // at 3.
    EXPECT_EQ(ok("list_day_groups", {{"since", kUndated}, {"until", 5}}),
              json::parse(R"([{"day":null,"count":2,"first_index":0}])"));
    // d1 at +5 lies before `since`. d3 lies exactly on `until`, which is exclusive, so d2 at +7 is
    // the one left.
    EXPECT_EQ(ok("count_photos", {{"since", 86400 * 20000 + 6}, {"until", 86400 * 20001}}), 1);
}

TEST_F(BrowseCommandsTest, BoundsAndMapPoints) {
    // These two points lie 5 degrees either side of the 180th meridian, so a plain west <= lon <=
    // east test cannot find both in a box that crosses it.
    const auto east = photo("east", 1, core::MediaKind::Photo, 0.0, 175.0);
    const auto west = photo("west", 2, core::MediaKind::Photo, 0.0, -175.0);
    const auto middle = photo("middle", 3, core::MediaKind::Video, 7.0, 10.0);
    // Without coordinates this item matches no bounds, which is why the box over all longitudes
    // counts 3 of the 4 items.
    photo("nowhere", 4);

    struct Case {
        json bounds;
        std::int64_t count;
    };
    // West greater than east means the box wraps: from 170 over 180 to -170 it holds both 175 and
    // -175. A span of 360 degrees or more, such as -200 to 200, takes in all longitudes. The array
    // form is read as south, west, north, east.
    const std::vector<Case> cases = {
        {{{"south", 10}, {"west", 0}, {"north", 5}, {"east", 20}}, 0},        // south above north
        {{{"south", -10}, {"west", 170}, {"north", 10}, {"east", -170}}, 2},  // across the 180th meridian
        {{{"south", -90}, {"west", -200}, {"north", 90}, {"east", 200}}, 3},  // every longitude
        {{-10, 0, 10, 20}, 1},                                                // the array form
        {{{"south", 7}, {"west", 10}, {"north", 7}, {"east", 10}}, 1},        // edges are inside
    };
    for (const auto& c : cases) EXPECT_EQ(ok("count_photos", {{"bounds", c.bounds}}), c.count) << c.bounds.dump();

    EXPECT_EQ(
        ok("list_geo_points"),
        json::parse("[{\"id\":" + std::to_string(east) + ",\"lat\":0.0,\"lon\":175.0},{\"id\":" + std::to_string(west) +
                    ",\"lat\":0.0,\"lon\":-175.0},{\"id\":" + std::to_string(middle) + ",\"lat\":7.0,\"lon\":10.0}]"));
    EXPECT_EQ(ok("list_geo_points", {{"kind", "video"}}).size(), 1u);
    // `without` counts the items that have no coordinates, and they are part of `total`, so the
    // four items give 1 and 4.
    EXPECT_EQ(ok("location_counts"), json({{"without", 1}, {"undated", 0}, {"total", 4}}));

    // The pins of the videos at zoom 3 over the whole world, with a view that
    // sees 10°E only as 370°E: the point is there but not in view.
    const json world = {{"south", -80}, {"west", -170}, {"north", 80}, {"east", 170}};
    // count and box describe the matching items whether or not `seen` shows them. A single point
    // gives a box of no extent, from 7 to 7 and from 10 to 10.
    EXPECT_EQ(ok("map_pins", {{"kind", "video"},
                              {"zoom", 3},
                              {"area", world},
                              {"seen", {{"south", 0}, {"west", 360}, {"north", 10}, {"east", 380}}},
                              {"centre", 0}}),
              json::parse("{\"count\":1,\"box\":{\"south\":7.0,\"west\":10.0,\"north\":7.0,\"east\":10.0},"
                          "\"inView\":false,\"pins\":[{\"count\":1,\"lat\":7.0,\"lon\":10.0,\"id\":" +
                          std::to_string(middle) +
                          ",\"box\":{\"south\":7.0,\"west\":10.0,\"north\":7.0,\"east\":10.0},\"stacked\":false}]}"));
    // East and west of the 180th meridian, two pins; seen from 180°E, both lie beyond 170°E.
    const auto photos =
        ok("map_pins", {{"kind", "photo"}, {"zoom", 5}, {"area", world}, {"seen", world}, {"centre", 180}});
    // With 180 as the centre, -175 is taken as 185, so the points are at 175 and 185. The view
    // ends at 170, hence two pins and inView false.
    EXPECT_EQ(photos["pins"].size(), 2u);
    EXPECT_EQ(photos["inView"], false);
    // The area has no default, unlike the optional filters, and leaving it out is an argument
    // error that names it.
    EXPECT_NE(error("map_pins", {{"zoom", 3}}).find("`area`"), std::string::npos);
}

TEST_F(BrowseCommandsTest, HiddenItemsFollowTheShowHiddenFlag) {
    const auto shown = photo("shown", 10, core::MediaKind::Photo, 1.0, 1.0);
    const auto hidden = photo("hidden", 20, core::MediaKind::Photo, 2.0, 2.0);
    ASSERT_TRUE(index::PhotoStore(db()).hide({hidden}));

    // While hidden items are off, a hidden id has no position and gives null, just like an id that
    // does not exist.
    EXPECT_EQ(ok("photo_position", {{"id", hidden}}), nullptr);
    EXPECT_EQ(ok("count_photos"), 1);
    // The flag stays set in the app between commands, so later calls see it without passing
    // anything.
    ok("set_show_hidden", {{"on", true}});
    EXPECT_EQ(ok("photo_position", {{"id", hidden}}), 0);
    // The hidden item is the newer one, so showing it moves this one from position 0 to 1.
    EXPECT_EQ(ok("photo_position", {{"id", shown}}), 1);
    EXPECT_EQ(ok("list_geo_points").size(), 1u);  // the map never shows hidden items
    // The location counts go with the map and not with the list, so the total stays 1 while both
    // items are listed.
    EXPECT_EQ(ok("location_counts")["total"], 1);
    ok("set_show_hidden", {{"on", false}});
    EXPECT_EQ(ok("count_photos"), 1);
    EXPECT_NE(error("set_show_hidden").find("`on`"), std::string::npos);

    // search with no switch set selects nothing.
    EXPECT_EQ(ok("count_photos", {{"search", true}}), 0);
    EXPECT_EQ(ok("list_photos", {{"offset", 0}, {"limit", 10}, {"search", true}}), json::array());
}

TEST_F(BrowseCommandsTest, ReadsById) {
    const auto a = photo("a", 10);
    const auto b = photo("b", 20, core::MediaKind::Video);
    const auto gone = photo("gone", 30);
    exec("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(gone));

    // A missing file is still readable by id, with its flag set; the selections below leave it
    // out.
    EXPECT_EQ(ok("get_photo", {{"id", gone}})["missing"], true);
    EXPECT_EQ(ok("get_photo", {{"id", a}, {"extra", "ignored"}})["path"], "/photos/a");
    // The pair is photos, then videos. The missing item and the unknown id 999 count for neither,
    // which leaves one of each.
    EXPECT_EQ(ok("kind_counts", {{"ids", {a, b, gone, 999}}}), json({1, 1}));
    // The reply follows capture time, newest first, and not the order of the ids sent. The
    // repeated id comes back once and the missing item is dropped.
    EXPECT_EQ(ids_of(ok("photos_among", {{"ids", {a, b, gone, a}}, {"photosOnly", false}, {"limit", 10}})),
              (std::vector<std::int64_t>{b, a}));
    EXPECT_EQ(ids_of(ok("photos_among", {{"ids", {a, b}}, {"photosOnly", true}, {"limit", 10}})),
              (std::vector<std::int64_t>{a}));
    // Here a limit of 0 means no items, whereas list_photos raises it to 1.
    EXPECT_EQ(ok("photos_among", {{"ids", {a, b}}, {"photosOnly", false}, {"limit", 0}}), json::array());
    // The limit is the largest unsigned 64-bit number, which does not fit a signed one. It must
    // act as a very high limit and not turn into -1.
    EXPECT_EQ(ok("photos_among", {{"ids", {a}}, {"photosOnly", false}, {"limit", 18446744073709551615ull}}).size(), 1u);

    const auto other = *index::FolderStore(db()).add_folder("/more");
    // The folder's count leaves out the missing file, so three stored rows give 2.
    EXPECT_EQ(ok("list_folder_info"),
              json::parse(R"([{"id":)" + std::to_string(other) + R"(,"path":"/more","count":0,"feeds_master":false},
                  {"id":)" +
                          std::to_string(folder_) + R"(,"path":"/photos","count":2,"feeds_master":false}])"));
}

}  // namespace
}  // namespace vexlo::app::testing
