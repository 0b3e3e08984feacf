// The map's pins against the page's plain grouping of every located item,
// and the library's answer against that grouping of the items the located
// points listing gives, before and after changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <string>

#include <fmt/format.h>

#include "test_library.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/browse/map_pins.hpp"
#include "vexlo/index/browse/switch_store.hpp"
#include "vexlo/index/browse/view_filter.hpp"
#include "vexlo/index/facets/facet_store.hpp"
#include "vexlo/index/facets/facets.hpp"

namespace vexlo::index {
namespace {

using core::Bounds;
using core::GeoPoint;

// The page's grouping as it was written there, one list of points per cell.
std::vector<MapPin> plain_pins(const std::vector<GeoPoint>& points, const Bounds& view, double zoom) {
    // A view whose west exceeds its east crosses the antimeridian. No single longitude range
    // describes it, so the trimming below is skipped and the whole copy is grouped.
    std::vector<GeoPoint> shown = points;
    if (view.west <= view.east) {
        // The view is widened by a quarter of its own size on each side, so pins just past the
        // edge are grouped too. The view {40, -5, 50, 5} gives margins of 2.5 and keeps latitudes
        // 37.5 to 52.5 and longitudes -7.5 to 7.5.
        const double dh = (view.north - view.south) / 4, dw = (view.east - view.west) / 4;
        // The widened box is clamped to valid degrees. For kWorld the south edge would be -80 - 40
        // = -120 and becomes -90, and the west edge -170 - 85 becomes -180, so no valid point is
        // dropped.
        const Bounds b{std::max(-90.0, view.south - dh), std::max(-180.0, view.west - dw),
                       std::min(90.0, view.north + dh), std::min(180.0, view.east + dw)};
        std::erase_if(shown, [&](const GeoPoint& p) {
            return !(p.lat >= b.south && p.lat <= b.north && p.lon >= b.west && p.lon <= b.east);
        });
    }
    // The map sorts by key text, so the order in which cells first appear is kept apart. The
    // comparisons check pins as a sequence, which makes this order part of the expected answer.
    std::vector<std::string> order;
    std::map<std::string, std::vector<GeoPoint>> cells;
    for (const auto& p : shown) {
        const auto px = map_project(p.lat, p.lon, zoom);
        // A cell is a square of 60 pixels at the asked zoom. Adding 0.0 turns a negative zero into
        // a plain zero, which would otherwise be printed as "-0" and split one cell into two keys.
        const auto key = fmt::format("{}:{}", std::floor(px.x / 60) + 0.0, std::floor(px.y / 60) + 0.0);
        if (!cells.contains(key)) order.push_back(key);
        cells[key].push_back(p);
    }
    std::vector<MapPin> out;
    for (const auto& key : order) {
        const auto& list = cells[key];
        MapPin pin;
        pin.count = std::int64_t(list.size());
        // The box starts at the first point rather than at zeros, which would stretch it towards
        // latitude and longitude 0. A list exists once its first point is pushed, so index 0 is
        // valid.
        pin.box = {list[0].lat, list[0].lon, list[0].lat, list[0].lon};
        double lat = 0, lon = 0;
        for (const auto& p : list) {
            pin.box.south = std::min(pin.box.south, p.lat);
            pin.box.north = std::max(pin.box.north, p.lat);
            pin.box.west = std::min(pin.box.west, p.lon);
            pin.box.east = std::max(pin.box.east, p.lon);
            lat += p.lat;
            lon += p.lon;
        }
        // The pin stands at the mean of its points, not at the middle of its box. The sums run in
        // input order, since floating-point addition can give other last digits in another order.
        pin.lat = lat / double(list.size());
        pin.lon = lon / double(list.size());
        if (list.size() == 1) pin.id = list[0].id;
        // Stacking is judged at zoom 19 whatever zoom was asked: a group whose box stays under 60
        // pixels both ways even there does not come apart by zooming in. The world is 256 * 2^19
        // pixels wide at that zoom, so 60 pixels are about 0.00016 degrees of longitude.
        const auto a = map_project(pin.box.north, pin.box.west, 19);
        const auto b = map_project(pin.box.south, pin.box.east, 19);
        pin.stacked = list.size() > 1 && std::abs(b.x - a.x) < 60 && std::abs(b.y - a.y) < 60;
        out.push_back(pin);
    }
    return out;
}

const Bounds kWorld{-80, -170, 80, 170};

// The same area serves as the area to group and the area seen, with its middle longitude as the
// centre. For an area from 170 to -170 that middle comes out as 0, not 180.
MapAsk ask_for(const Bounds& area, double zoom) { return {zoom, area, area, (area.west + area.east) / 2}; }

TEST(MapPins, WebMercatorPixelsAreThoseOfThePage) {
    struct Case {
        double lat, lon, zoom, x, y;
    };
    // The world is 256 pixels wide at zoom 0 and doubles with each step. At zoom 3 it is 2048
    // wide, so longitude 90 lies at 270 / 360 * 2048 = 1536. The poles must land on the edges, 0
    // and the full height, though the plain Mercator formula runs to infinity there.
    const std::vector<Case> cases = {
        {0, 0, 0, 128, 128},    {0, -180, 1, 0, 256},       {90, 180, 0, 256, 0},
        {-90, 0, 2, 512, 1024}, {45, 90, 3, 1536, 736.717},
    };
    for (const auto& c : cases) {
        const auto px = map_project(c.lat, c.lon, c.zoom);
        EXPECT_NEAR(px.x, c.x, 1e-6) << c.lat << " " << c.lon;
        // The expected 736.717 is rounded to three decimals, so y needs a wider tolerance than x.
        EXPECT_NEAR(px.y, c.y, 0.1) << c.lat << " " << c.lon;
    }
}

TEST(MapPins, GroupPointsOfOneCellAndKeepFarOnesApart) {
    const std::vector<GeoPoint> pts = {{1, 52.52, 13.40}, {2, 52.521, 13.401}, {3, 48.85, 2.35}};
    // One degree of longitude is about 22.8 pixels at zoom 5, so the first two points are a
    // fraction of a pixel apart and share a cell, while the third lies some 250 pixels to the
    // west.
    const auto got = map_pins_of(pts, ask_for(kWorld, 5));
    ASSERT_EQ(got.pins.size(), 2u);
    EXPECT_EQ(got.pins[0].count, 2);
    EXPECT_EQ(got.pins[0].id, std::nullopt);
    EXPECT_NEAR(got.pins[0].lat, 52.5205, 1e-4);
    // The two points are 0.001 degrees apart, about 373 pixels at zoom 19, so zooming in would
    // part them.
    EXPECT_FALSE(got.pins[0].stacked);
    EXPECT_EQ(got.pins[1].count, 1);
    EXPECT_EQ(got.pins[1].id, 3);
    EXPECT_EQ(got.count, 3);
    EXPECT_EQ(got.box, (Bounds{48.85, 2.35, 52.521, 13.401}));
}

TEST(MapPins, ManyPhotosAtOneSpotAreAStack) {
    std::vector<GeoPoint> same;
    // The five points span 0.000004 degrees of longitude, about 1.5 pixels at zoom 19, far below
    // the 60 that end a stack.
    for (int i = 0; i < 5; ++i) same.push_back({i, 10, 20 + i * 1e-6});
    EXPECT_TRUE(map_pins_of(same, ask_for(kWorld, 3)).pins.at(0).stacked);
}

TEST(MapPins, PointsFarOutsideTheAreaAreLeftOutUnlessItCrossesTheAntimeridian) {
    const std::vector<GeoPoint> pts = {{1, 0, 0}, {2, 0, 100}};
    // The 20-degree area gets a margin of 5 and reaches longitude 15, so the point at 100 is left
    // out. The next area runs from 170 to -170 and is not trimmed, so even points far from it
    // stay.
    EXPECT_EQ(map_pins_of(pts, ask_for({-10, -10, 10, 10}, 4)).pins.size(), 1u);
    EXPECT_EQ(map_pins_of(pts, ask_for({-10, 170, 10, -170}, 4)).pins.size(), 2u);
}

TEST(MapPins, InViewMovesEachPointByWholeTurnsNearestTheCentre) {
    const std::vector<GeoPoint> pts = {{1, 10, -175}};
    struct Case {
        Bounds seen;
        double centre;
        bool in_view;
    };
    const std::vector<Case> cases = {
        {{0, 170, 20, 190}, 180, true},                                       // drawn at 185 beside a centre at 180
        {{0, 170, 20, 190}, 0, false},                                        // drawn at -175
        {{0, -180, 20, -170}, -175, true},                                    //
        {{11, -180, 20, -170}, -175, false}, {{0, 530, 20, 550}, 540, true},  // two turns east
    };
    // The point at -175 is shifted by multiples of 360 to come nearest the centre, then tested
    // against the seen box. For a centre of 540 it is drawn at -175 + 720 = 545, inside 530 to
    // 550. The box starting at latitude 11 misses it by latitude alone.
    for (const auto& c : cases) {
        MapAsk ask{3, kWorld, c.seen, c.centre};
        EXPECT_EQ(map_pins_of(pts, ask).in_view, c.in_view) << c.seen.west << " " << c.centre;
    }
    // With no points there is nothing in view and no box, rather than a box of zeros that would
    // look like a real place.
    EXPECT_FALSE(map_pins_of(std::vector<GeoPoint>{}, ask_for(kWorld, 3)).in_view);
    EXPECT_EQ(map_pins_of(std::vector<GeoPoint>{}, ask_for(kWorld, 3)).box, std::nullopt);
}

TEST(MapPins, PositionsTakenFromAnEarlierMomentAreThoseOfThePointsThatStayed) {
    const auto earlier = PlacedPoints::of({{1, 10, 20}, {2, 30, 40}, {4, 0, 0}, {5, 1, 1}});
    // Against the earlier list, item 1 is unchanged, 2 and 5 moved, 3 is new, and 4 has a negative
    // zero that compares equal to the earlier zero. Reusing the wrong item's position would show
    // in the comparison below.
    const std::vector<GeoPoint> now = {{1, 10, 20}, {2, 31, 40}, {3, 5, 5}, {4, -0.0, 0}, {5, 1, -1}};
    const auto got = PlacedPoints::of(now, &earlier), fresh = PlacedPoints::of(now);
    for (std::size_t i = 0; i < now.size(); ++i) {
        // Bit patterns are compared because == takes 0.0 and -0.0 for equal, and the reused values
        // must match freshly computed ones exactly.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.u[i]), std::bit_cast<std::uint64_t>(fresh.u[i])) << now[i].id;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.t[i]), std::bit_cast<std::uint64_t>(fresh.t[i])) << now[i].id;
    }
    EXPECT_EQ(got.box, fresh.box);
}

// Enough points for their cells to be found in two stretches side by side, on
// a coarse grid of positions, so that groups share edges and stacks.
TEST(MapPins, AgreeWithThePlainGroupingAtEveryZoom) {
    std::mt19937 rng(11);
    std::vector<GeoPoint> pts;
    for (std::int64_t id = 1; id <= 140'000; ++id) {
        // About a quarter of the points sit at 89.5, beyond the roughly 85.05 degrees where the
        // Web Mercator square ends. The rest lie on a grid of 0.01 degrees, so many share a
        // latitude or longitude. The fixed seed repeats the same points on each run.
        const double lat = rng() % 4 == 0 ? 89.5 : -60 + double(rng() % 12000) / 100;
        pts.push_back({id, lat, -180 + double(rng() % 36000) / 100});
    }
    struct Case {
        Bounds area;
        double zoom;
    };
    const std::vector<Case> cases = {
        {kWorld, 0},          {{-10, 170, 10, -170}, 19},   {{40, -5, 50, 5}, 2},
        {{40, -5, 50, 5}, 7}, {{45.1, 1.2, 45.2, 1.3}, 13}, {{45.1, 1.2, 45.2, 1.3}, 19},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map_pins_of(pts, ask_for(c.area, c.zoom)).pins, plain_pins(pts, c.area, c.zoom))
            << c.area.south << " " << c.area.west << " zoom " << c.zoom;
    }
}

// A library of every state an item can be in, read by the copy of the facet
// counts (once it holds the rows) and by the index (its ids far enough apart
// to be read in ranges side by side), and changed between reads.
class MapLibrary : public testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        plain_ = folder("/a");
        source_ = folder("/b");
        exec(fmt::format("UPDATE folders SET kind = 'source' WHERE id = {}", source_));
        std::mt19937 rng(5);
        exec("BEGIN");
        for (int i = 0; i < 300; ++i) {
            const bool located = rng() % 4 != 0;
            const auto taken =
                rng() % 6 == 0 ? std::string("NULL") : std::to_string(T + std::int64_t(rng() % 100) * 86'400);
            // Ids run from 1000 to 300'000 in steps of 1000. About one located item in ten has a
            // latitude but no longitude. C++ does not fix the order in which these arguments draw
            // from rng, so the rows may differ between compilers; expected values are therefore
            // computed from the rows and not written down.
            exec(
                fmt::format("INSERT INTO photos(id, folder_id, path, size, mtime, taken_at, gps_lat, gps_lon, missing, "
                            "kind, dup, hidden) VALUES ({}, {}, '/p/{}.jpg', 1, 1, {}, {}, {}, {}, {}, {}, {})",
                            1000 * (i + 1), rng() % 3 == 0 ? source_ : plain_, i, taken,
                            located ? fmt::format("{}", 45 + double(rng() % 300) / 100) : "NULL",
                            located && rng() % 10 ? fmt::format("{}", 5 + double(rng() % 300) / 100) : "NULL",
                            int(rng() % 15 == 0), int(rng() % 4 == 0), int(rng() % 12 == 0), rng() % 4));
        }
        exec("COMMIT");
    }

    // The last view's box lies inside the seeded block of latitudes 45 to 47.99 and longitudes 5
    // to 7.99, and its max_id falls inside the id range, so both limits have rows on either side.
    std::vector<ViewFilter> views() const {
        return {{},
                {.folder_id = plain_},
                {.folder_id = source_},
                {.kind = core::MediaKind::Video},
                {.since = T + 20 * 86'400, .until = T + 60 * 86'400},
                {.since = UNDATED_SINCE},
                {.bounds = Bounds{45, 6, 46, 7}, .max_id = 200'000}};
    }

    // Two routes to one answer are compared: the store's own pins for the view, and map_pins_of
    // over the points the store lists for it. A failed ASSERT leaves this helper, not the test
    // that called it.
    void expect_plain(const ViewFilter& view, const std::string& when) {
        const std::vector<MapAsk> asks = {
            ask_for(kWorld, 2), ask_for({45, 5, 48, 8}, 9), {14, {46, 6, 46.1, 6.1}, {46, 6, 46.1, 6.1}, 6}};
        const auto points = BrowseStore(db()).list_geo_points_in(view);
        ASSERT_TRUE(points);
        for (const auto& ask : asks) {
            const auto got = BrowseStore(db()).map_pins(view, ask);
            ASSERT_TRUE(got) << got.error().log_form();
            EXPECT_EQ(*got, map_pins_of(*points, ask))
                << when << ", folder " << view.folder_id.value_or(0) << ", zoom " << ask.zoom;
        }
    }

    // Each view is asked again after a change of what it shows.
    void expect_plain_through_changes() {
        // Dividing the id by 1000 gives the row's number, 1 to 300, so % 7 = 0 picks 42 rows
        // spread over the library.
        const std::vector<std::string> changes = {
            "UPDATE photos SET gps_lat = gps_lat + 0.5 WHERE id / 1000 % 7 = 0",
            fmt::format("UPDATE photos SET hidden = 0 WHERE id / 1000 % 5 = 0 AND folder_id = {}", plain_),
            "UPDATE photos SET dup = 1 - dup WHERE id / 1000 % 11 = 0",
            fmt::format("UPDATE folders SET kind = 'library' WHERE id = {}", source_),
            "UPDATE photos SET kind = 1 - kind WHERE id / 1000 % 3 = 0",
            "UPDATE photos SET taken_at = NULL WHERE id / 1000 % 4 = 0",
            "DELETE FROM photos WHERE id / 1000 % 13 = 0",
        };
        const auto all = views();
        // There are seven views and seven changes, so each view meets its own change. The changes
        // add up: a later view's first reading already runs on rows altered before it. Adding or
        // reordering a view or change shifts the pairs.
        for (std::size_t i = 0; i < all.size(); ++i) {
            expect_plain(all[i], "first");
            exec(changes[i % changes.size()]);
            expect_plain(all[i], "after " + changes[i % changes.size()]);
        }
    }

    std::int64_t plain_ = 0, source_ = 0;
};

TEST_F(MapLibrary, PinsAreThoseOfTheLocatedItemsReadByTheIndex) { expect_plain_through_changes(); }

TEST_F(MapLibrary, PinsAreThoseOfTheLocatedItemsReadByTheFacetCopy) {
    // Asking for facet counts first makes the copy hold the rows. Without this the test would run
    // the same path as the one above.
    ASSERT_TRUE(FacetStore(db()).facet_counts({}, {}));
    expect_plain_through_changes();
}

TEST_F(MapLibrary, ASearchViewReadsTheHitsOfTheMoment) {
    ViewFilter searched;
    searched.search = true;
    const auto pins = [&] { return BrowseStore(db()).map_pins(searched, ask_for(kWorld, 2)).value(); };
    EXPECT_EQ(pins().count, 0);
    const auto all = BrowseStore(db()).list_geo_points_in({}).value();
    ASSERT_GE(all.size(), 2u);
    // Setting hits replaces the earlier set rather than adding to it: two hits give a count of 2,
    // and the later call with one hit must leave that item alone on the map.
    ASSERT_TRUE(SwitchStore(db()).set_search_hits({all[0].id, all[1].id}));
    EXPECT_EQ(pins().count, 2);
    ASSERT_TRUE(SwitchStore(db()).set_search_hits({all[1].id}));
    EXPECT_EQ(pins(), map_pins_of(std::vector{all[1]}, ask_for(kWorld, 2)));
}

}  // namespace
}  // namespace vexlo::index
