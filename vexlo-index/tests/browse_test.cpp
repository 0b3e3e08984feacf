/*
 * Tests the browse queries against a small library built afresh in each case: order, filters, map
 * bounds, hidden and missing items, and positions. Most cases go through the ids helper, which
 * fetches a page and, for a full listing, also checks that the id list, the count and the
 * positions agree with it. Settings and rows are changed through the stores or by plain SQL
 * between calls. The last test needs no library and pins the SQL text and parameter names that a
 * filter produces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_library.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/browse/browse.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/browse/view_filter.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::index {
namespace {

using core::MediaKind;
using core::SortOrder;

class Browse : public testing::LibraryTest {
protected:
    // A failed query is reported by the EXPECT and then gives an empty list, so the test goes on.
    // The default limit of 1000 counts as the full listing, so a test must stay below that many
    // items.
    std::vector<std::int64_t> ids(const ViewFilter& v, std::int64_t offset = 0, std::int64_t limit = 1000) {
        auto page = BrowseStore(db()).list_photos_in(v, offset, limit);
        EXPECT_TRUE(page) << (page ? "" : page.error().log_form());
        std::vector<std::int64_t> out;
        const auto photos = page.value_or(std::vector<core::Photo>{});
        for (const auto& p : photos) out.push_back(p.id);
        // The id list, the count and every position agree with the page.
        if (offset == 0 && limit >= 1000) {
            EXPECT_EQ(BrowseStore(db()).photo_ids_in(v).value(), out);
            EXPECT_EQ(BrowseStore(db()).count_photos_in(v).value(), static_cast<std::int64_t>(out.size()));
            for (std::size_t i = 0; i < out.size(); ++i) {
                EXPECT_EQ(BrowseStore(db()).position_of(v, out[i]).value(), static_cast<std::int64_t>(i));
            }
        }
        return out;
    }
    static ViewFilter oldest() {
        ViewFilter v;
        v.order = SortOrder::Oldest;
        return v;
    }
};

using Ids = std::vector<std::int64_t>;

TEST_F(Browse, EmptyLibrary) {
    EXPECT_TRUE(ids({}).empty());
    // An id outside the view has no position, which is a normal result and not an error.
    EXPECT_FALSE(BrowseStore(db()).position_of({}, 1).value());
    EXPECT_EQ(BrowseStore(db()).location_counts().value(), (LocationCounts{0, 0, 0}));
    EXPECT_TRUE(BrowseStore(db()).list_geo_points_in({}).value().empty());
}

// b and c share T + 200, so the id decides: c comes first in the newest order and b in the oldest.
// The undated d and e stay last in both orders, and only their own order flips.
TEST_F(Browse, DatedFirstThenUndatedWithIdsBreakingTies) {
    const auto f = folder();
    const auto a = photo(f, "a.jpg", T + 100);
    const auto b = photo(f, "b.jpg", T + 200);
    const auto c = photo(f, "c.jpg", T + 200);
    const auto d = photo(f, "d.jpg", std::nullopt);
    const auto e = photo(f, "e.jpg", std::nullopt);
    EXPECT_EQ(ids({}), (Ids{c, b, a, e, d}));
    EXPECT_EQ(ids(oldest()), (Ids{a, b, c, d, e}));
    EXPECT_EQ(BrowseStore(db()).list_photos(1, 2).value().size(), 2u);
    // Offset 1 and limit 2 of c, b, a, e, d give b, a. Offset 4 leaves only d, and offset 5 is
    // past the end, which gives an empty page.
    EXPECT_EQ(ids({}, 1, 2), (Ids{b, a}));
    EXPECT_EQ(ids({}, 4, 10), (Ids{d}));
    EXPECT_TRUE(ids({}, 5, 10).empty());
    EXPECT_TRUE(ids({}, 0, 0).empty());
    EXPECT_FALSE(BrowseStore(db()).position_of({}, 999).value());
}

TEST_F(Browse, FilterFieldsNarrowTheView) {
    const auto f = folder("/f");
    const auto g = folder("/g");
    const auto a = photo(f, "a.jpg", T + 100);
    const auto b = photo(f, "b.jpg", T + 200);
    const auto v = photo(g, "v.mov", T + 300, MediaKind::Video);
    const auto u = photo(g, "u.jpg", std::nullopt);
    struct Case {
        const char* name;
        ViewFilter view;
        Ids expected;
    };
    // Any ordinary date bound leaves out the undated u. UNDATED_SINCE as `since` selects only
    // undated items and makes `until` irrelevant, so `until` = T still gives u, while one above it
    // is a plain lower bound that lets all dated items through.
    const std::vector<Case> cases = {
        {"folder", {.folder_id = g}, {v, u}},
        {"kind photo", {.kind = MediaKind::Photo}, {b, a, u}},
        {"kind video", {.kind = MediaKind::Video}, {v}},
        {"max id", {.max_id = b}, {b, a}},
        {"since inclusive", {.since = T + 200}, {v, b}},
        {"until exclusive", {.until = T + 200}, {a}},
        {"since and until", {.since = T + 100, .until = T + 300}, {b, a}},
        {"undated only", {.since = UNDATED_SINCE, .until = UNDATED_SINCE + 1}, {u}},
        {"undated only whatever until", {.since = UNDATED_SINCE, .until = T}, {u}},
        {"one above the marker is a bound", {.since = UNDATED_SINCE + 1}, {v, b, a}},
        {"search without switches", {.search = true}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(c.view), c.expected) << c.name;

    // The search filter reads its ids from search_hits, which was empty until now. The hits come
    // back in view order, with the dated a before the undated u.
    exec("INSERT INTO search_hits VALUES (" + std::to_string(a) + "), (" + std::to_string(u) + ")");
    EXPECT_EQ(ids({.search = true}), (Ids{a, u}));
}

// A box is given as south, west, north, east. With west 170 above east -170 it wraps around the
// date line and takes in 175 and -175 but not 0.
TEST_F(Browse, BoundsIncludingBrokenBoxesAndTheDateLine) {
    const auto f = folder();
    const auto east = photo(f, "e.jpg", T + 1, MediaKind::Photo, 10.0, 175.0);
    const auto west = photo(f, "w.jpg", T + 2, MediaKind::Photo, 10.0, -175.0);
    const auto zero = photo(f, "z.jpg", T + 3, MediaKind::Photo, 10.0, 0.0);
    photo(f, "none.jpg", T + 4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        core::Bounds box;
        Ids expected;
    };
    // South above north, or an edge that is not a number, matches nothing; the edges are not
    // swapped or ignored. Even the whole world leaves out none.jpg, which has no position.
    const std::vector<Case> cases = {
        {"across the date line", {0, 170, 20, -170}, {west, east}},
        {"plain box", {0, -10, 20, 10}, {zero}},
        {"south above north", {30, -180, 20, 180}, {}},
        {"edge not finite", {0, -180, nan, 180}, {}},
        {"whole world", {-90, -180, 90, 180}, {zero, west, east}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids({.bounds = c.box}), c.expected) << c.name;
    auto points = BrowseStore(db()).list_geo_points_in({.bounds = core::Bounds{0, 170, 20, -170}}).value();
    ASSERT_EQ(points.size(), 2u);
    // The points come with the older east first, the reverse of the newest-first page above.
    EXPECT_EQ(points[0], (core::GeoPoint{east, 10.0, 175.0}));
    EXPECT_EQ(points[1].id, west);
}

TEST_F(Browse, MissingAndDuplicateItemsAreNeverListed) {
    const auto f = folder();
    const auto a = photo(f, "a.jpg", T + 1);
    const auto gone = photo(f, "gone.jpg", T + 2);
    const auto dup = photo(f, "dup.jpg", T + 3);
    ASSERT_TRUE(PhotoStore(db()).mark_removed(gone));
    exec("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(dup));
    EXPECT_EQ(ids({}), (Ids{a}));
    // The switch is set through a temporary store and still holds for the next one, so it lives
    // with the database handle and not in the store. It brings back neither missing nor duplicate
    // items.
    BrowseStore(db()).set_show_hidden(true);
    EXPECT_EQ(ids({}), (Ids{a}));
    // photos_among returns hidden and duplicate items asked for, never missing ones.
    ASSERT_TRUE(PhotoStore(db()).hide({a}));
    std::vector<std::int64_t> among;
    // The removed item and the unknown id 999 are left out without an error. The rest come newest
    // first, dup at T + 3 before a at T + 1, whatever the order asked for.
    const auto found = BrowseStore(db()).photos_among({a, gone, dup, 999}, false, 10).value();
    for (const auto& p : found) among.push_back(p.id);
    EXPECT_EQ(among, (Ids{dup, a}));
    EXPECT_EQ(BrowseStore(db()).photos_among({a, dup}, false, 1).value().size(), 1u);
}

// The second argument drops videos, so only a is left. An empty id list gives an empty result.
TEST_F(Browse, PhotosAmongCanKeepToPhotos) {
    const auto f = folder();
    const auto a = photo(f, "a.jpg", T + 1);
    const auto v = photo(f, "v.mov", T + 2, MediaKind::Video);
    auto got = BrowseStore(db()).photos_among({a, v}, true, 10).value();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, a);
    EXPECT_TRUE(BrowseStore(db()).photos_among({}, false, 10).value().empty());
}

// Both items have coordinates, so the single map point and the count of 1 after the switch is
// turned on show that these two queries ignore it.
TEST_F(Browse, HiddenItemsFollowTheShowHiddenSwitchButNeverReachTheMap) {
    const auto f = folder();
    const auto a = photo(f, "a.jpg", T + 1, MediaKind::Photo, 1.0, 1.0);
    const auto h = photo(f, "h.jpg", T + 2, MediaKind::Photo, 1.0, 1.0);
    ASSERT_TRUE(PhotoStore(db()).hide({h}));
    EXPECT_EQ(ids({}), (Ids{a}));
    EXPECT_EQ(ids({.folder_id = f}), (Ids{a}));
    EXPECT_FALSE(BrowseStore(db()).position_of({}, h).value());
    BrowseStore(db()).set_show_hidden(true);
    EXPECT_EQ(ids({}), (Ids{h, a}));
    EXPECT_EQ(ids({.folder_id = f}), (Ids{h, a}));
    EXPECT_EQ(BrowseStore(db()).list_geo_points_in({}).value().size(), 1u);
    EXPECT_EQ(BrowseStore(db()).location_counts().value(), (LocationCounts{0, 0, 1}));
}

// Items of a source folder appear only when that folder is asked for, and those with hidden = 3
// not even then. Turning the switch on changes neither rule.
TEST_F(Browse, ImportSourceFoldersShowOnlyTheirNewItems) {
    exec("INSERT INTO folders(path, kind) VALUES ('/src', 'source')");
    const auto src = scalar("SELECT id FROM folders WHERE path = '/src'");
    const auto fresh = photo(src, "new.jpg", T + 1);
    const auto known = photo(src, "known.jpg", T + 2);
    exec("UPDATE photos SET hidden = 3 WHERE id = " + std::to_string(known));
    EXPECT_TRUE(ids({}).empty());
    EXPECT_EQ(ids({.folder_id = src}), (Ids{fresh}));
    BrowseStore(db()).set_show_hidden(true);
    EXPECT_TRUE(ids({}).empty());
    EXPECT_EQ(ids({.folder_id = src}), (Ids{fresh}));
}

TEST_F(Browse, PhotosAtPositions) {
    const auto f = folder();
    const auto a = photo(f, "a.jpg", T + 1);
    const auto b = photo(f, "b.jpg", T + 2);
    const auto c = photo(f, "c.jpg", T + 3);
    std::vector<std::int64_t> got;
    // The newest order is c, b, a, so position 2 is a and 0 is c. Positions -1 and 99 are skipped,
    // and the repeated 2 returns a twice, in the order asked for.
    const auto found = BrowseStore(db()).photos_at({}, {2, -1, 0, 99, 2}).value();
    for (const auto& p : found) got.push_back(p.id);
    EXPECT_EQ(got, (Ids{a, c, a}));
    EXPECT_EQ(BrowseStore(db()).photos_at(oldest(), {0}).value().at(0).id, a);
    (void)b;
    // 200 positions are accepted and 201 refused. The count is taken before bad positions are
    // dropped, since all of these are -1 and would match nothing.
    EXPECT_TRUE(BrowseStore(db()).photos_at({}, std::vector<std::int64_t>(200, -1)));
    auto many = BrowseStore(db()).photos_at({}, std::vector<std::int64_t>(201, -1));
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().kind(), core::VexloError::Kind::Invalid);
    EXPECT_EQ(many.error().user_message(), "Too many items selected.");
}

TEST_F(Browse, LocationCountsCoverTheShownLibrary) {
    const auto f = folder();
    photo(f, "a.jpg", T + 1, MediaKind::Photo, 1.0, 2.0);
    photo(f, "b.jpg", std::nullopt, MediaKind::Photo, 1.0, std::nullopt);
    photo(f, "c.jpg", std::nullopt);
    const auto gone = photo(f, "d.jpg", std::nullopt);
    ASSERT_TRUE(PhotoStore(db()).mark_removed(gone));
    // Three items are shown, as the removed d does not count. b and c are undated, and the same
    // two lack a position because a latitude without a longitude is not enough, so the first two
    // numbers are both 2.
    EXPECT_EQ(BrowseStore(db()).location_counts().value(), (LocationCounts{2, 2, 3}));
}

TEST(FilterRendering, PiecesComeInTheirFixedOrderWithNamedParameters) {
    // Each field is set, so each optional piece of the SQL appears once and its place in the order
    // can be checked.
    ViewFilter v{SortOrder::Newest, 7, MediaKind::Video, core::Bounds{1, 2, 3, 4}, 9, 10, 20, true};
    const Filter f = Filter::from_view(v, false);
    EXPECT_EQ(f.sql(),
              " AND dup = 0 AND hidden = (SELECT CASE kind WHEN 'source' THEN 2 ELSE 0 END FROM folders WHERE id = "
              ":folder) AND folder_id = :folder AND kind = :kind AND id <= :max_id AND taken_at >= :since AND "
              "taken_at < :until AND id IN (SELECT photo_id FROM search_hits) AND gps_lat BETWEEN :south AND :north "
              "AND gps_lon BETWEEN :west AND :east");
    std::vector<std::string> names;
    for (const auto& [n, value] : f.params()) names.push_back(n);
    // :folder occurs twice in the text but is listed once, and the search piece has no parameter,
    // which makes nine names.
    EXPECT_EQ(names, (std::vector<std::string>{":folder", ":kind", ":max_id", ":since", ":until", ":south", ":north",
                                               ":west", ":east"}));
    // With hidden items shown, the whole library still leaves out values 2 and 3, while a single
    // folder leaves out only 3.
    EXPECT_EQ(Filter::from_view({}, true).sql(), " AND dup = 0 AND hidden < 2");
    EXPECT_EQ(Filter::from_view({.folder_id = 1}, true).sql(), " AND dup = 0 AND hidden <> 3 AND folder_id = :folder");
    // South 5 lies above north 1, so the box becomes a constant false condition. Its four
    // parameters must go too, because the text no longer names them.
    const Filter broken = Filter::from_view({.bounds = core::Bounds{5, 0, 1, 0}}, false);
    EXPECT_EQ(broken.sql(), " AND dup = 0 AND hidden = 0 AND 0");
    EXPECT_TRUE(broken.params().empty());
}

}  // namespace
}  // namespace vexlo::index
