/*
 * Stores photos with chosen times, cameras and positions and checks what TripStore makes of them:
 * day items, trips with their names, and routes. Names are kept apart from trips, in trip_names
 * under a day number, and are matched to a computed trip by the days it covers; this is why the
 * tests convert between seconds and day numbers. The route computation is also tested on bare
 * points, and the table of cleaned camera names on a writer connection.
 */
#include <gtest/gtest.h>

#include "test_library.hpp"
#include "test_writer.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/browse/camera_names.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/trips/trip_store.hpp"
#include "vexlo/index/trips/trips.hpp"

namespace vexlo::index {
namespace {

// A whole number of days, 19844 * 86400, so day_of(kMay1) * kDay gives the same value back.
constexpr std::int64_t kMay1 = 1'714'521'600;  // 2024-05-01 00:00 UTC
constexpr std::int64_t kDay = 86400;
// Passed in as the present time, so that the results do not depend on the clock. It lies about two
// months after kMay1, which puts the photos from May in the past.
constexpr std::int64_t kNow = 1'720'000'000;

class Trips : public testing::LibraryTest {
protected:
    std::int64_t at(std::int64_t t, std::optional<std::string> camera = std::nullopt,
                    std::optional<std::pair<double, double>> pos = std::nullopt) {
        core::PhotoMeta m;
        m.taken_at = t;
        m.camera = std::move(camera);
        if (pos) {
            m.gps_lat = pos->first;
            m.gps_lon = pos->second;
        }
        // The running number gives each photo a path of its own; an upsert on a path already
        // stored would change that photo instead of adding one.
        auto id = PhotoStore(db()).upsert_photo(folder(), "/photos/" + std::to_string(n_++), 1, 1'600'000'000'000, m);
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
    std::vector<std::pair<std::int64_t, std::string>> names() {
        auto c = test_writer(db());
        auto st = c->prepare("SELECT start_day, name FROM trip_names ORDER BY start_day");
        std::vector<std::pair<std::int64_t, std::string>> out;
        while (st->step().value_or(false)) out.emplace_back(st->int64(0), st->text(1));
        return out;
    }
    int n_ = 0;
};

TEST_F(Trips, ItemsStartIn1990AndReachOneDayAhead) {
    at(631152000 - 1);  // 1989-12-31
    const auto in = at(631152000);
    const auto soon = at(kNow + kDay - 1);
    at(kNow + kDay);
    const auto hidden = at(kNow);
    ASSERT_TRUE(PhotoStore(db()).hide({hidden}));
    auto items = TripStore(db()).trip_items(kNow).value();
    std::vector<std::int64_t> times;
    for (const auto& it : items) times.push_back(it.time);
    std::sort(times.begin(), times.end());
    // The range is half-open: the first second of 1990 is in and the second before it is out,
    // while kNow + kDay - 1 is in and kNow + kDay is out. The hidden photo lies inside the range
    // and is left out all the same.
    EXPECT_EQ(times, (std::vector<std::int64_t>{631152000, kNow + kDay - 1}));
    (void)in;
    (void)soon;
    // None of these photos has a position, so even a range that covers them all gives no stops.
    EXPECT_EQ(TripStore(db()).trip_route(0, kNow * 2, 0, 0, -1, 1).value().stops.size(), 0u);
}

TEST_F(Trips, CamerasAreNumberedByFirstAppearance) {
    at(kMay1 + 1, "A", std::pair{1.0, 2.0});
    at(kMay1 + 2, "B");
    at(kMay1 + 3, "A");
    at(kMay1 + 4, "");
    at(kMay1 + 5);
    at(kMay1 + 6, "C");
    auto items = TripStore(db()).trip_items(kNow).value();
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    std::vector<std::optional<std::uint32_t>> cams;
    for (const auto& it : items) cams.push_back(it.camera);
    // Rows come in table order here, which is also their time order.
    EXPECT_EQ(cams, (std::vector<std::optional<std::uint32_t>>{0u, 1u, 0u, std::nullopt, std::nullopt, 2u}));
    EXPECT_EQ(items[0].position, (std::pair{1.0, 2.0}));
    EXPECT_EQ(items[0].day, day_of(kMay1));
}

TEST_F(Trips, ItemsComeInCaptureOrderThenById) {
    // Stored out of time order: an unchanged library always gives the same
    // items, so the same camera numbers and the same trips.
    at(kMay1 + 5, "B");
    at(kMay1 + 1, "A");
    at(kMay1 + 1, "C");
    std::vector<std::pair<std::int64_t, std::optional<std::uint32_t>>> got;
    const auto items = TripStore(db()).trip_items(kNow).value();
    for (const auto& it : items) got.emplace_back(it.time, it.camera);
    // B was stored first but is numbered last, because numbers are given after sorting by time. A
    // and C share a time, and A comes first by its lower id.
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::optional<std::uint32_t>>>{
                       {kMay1 + 1, 0u}, {kMay1 + 1, 1u}, {kMay1 + 5, 2u}}));
}

TEST_F(Trips, NamesAreKeyedOnTheTripsDays) {
    const std::int64_t since = kMay1 + 10 * 3600;  // 2024-05-01 10:00
    const std::int64_t until = kMay1 + 3 * kDay;   // 2024-05-04 00:00
    const std::int64_t d = day_of(kMay1);
    // The trip covers days d to d + 2, since until is the midnight that starts d + 3. One name is
    // put inside the span and one just past its end.
    exec("INSERT INTO trip_names VALUES (" + std::to_string(d + 1) + ", 'Second'), (" + std::to_string(d + 3) +
         ", 'Later')");
    ASSERT_TRUE(TripStore(db()).rename_trip(since, until, "  Coast  "));
    // Renaming clears the names inside the span and stores the new one, trimmed, on the first day.
    // The name on d + 3 belongs to a later trip and stays.
    EXPECT_EQ(names(), (std::vector<std::pair<std::int64_t, std::string>>{{d, "Coast"}, {d + 3, "Later"}}));
    // A name that is blank after trimming removes the stored one.
    ASSERT_TRUE(TripStore(db()).rename_trip(since, until, " \t "));
    EXPECT_EQ(names(), (std::vector<std::pair<std::int64_t, std::string>>{{d + 3, "Later"}}));
}

TEST_F(Trips, AOneDayTripCanBeRenamedAgain) {
    // since and until on the same UTC day still cover that day.
    const std::int64_t since = kMay1 + 9 * 3600;
    const std::int64_t until = kMay1 + 18 * 3600;
    ASSERT_TRUE(TripStore(db()).rename_trip(since, until, "Lake"));
    // The second name has to replace the first on the same start day. If since and until on one
    // day were read as an empty span, the old name would not be cleared.
    ASSERT_TRUE(TripStore(db()).rename_trip(since, until, "Lakeside"));
    EXPECT_EQ(names(), (std::vector<std::pair<std::int64_t, std::string>>{{day_of(kMay1), "Lakeside"}}));

    at(kMay1 + 10 * 3600, "A", std::pair{45.0, 10.0});
    // Home at 0, 0 is thousands of kilometres from the photo, and no nights are asked for, so a
    // single day is enough for a trip.
    TripSettings home{0.0, 0.0, 50.0, 0};
    auto trips = TripStore(db()).trips(home, kNow).value();
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].nights, 0u);
    EXPECT_EQ(trips[0].days, 1u);
    EXPECT_EQ(trips[0].name, "Lakeside");
    EXPECT_EQ(trips[0].start, "2024-05-01");
}

TEST_F(Trips, TripsTakeTheNameOfTheirLowestDay) {
    const std::int64_t d = day_of(kMay1);
    for (int i = 0; i < 3; ++i) at(kMay1 + i * kDay + 3600, "A", std::pair{45.0, 10.0});
    // The first day of the trip has no name. Of the named days d + 1 is the lowest, though its row
    // is inserted after that of d + 2, and d + 3 is outside because until is exclusive.
    exec("INSERT INTO trip_names VALUES (" + std::to_string(d + 2) + ", 'Two'), (" + std::to_string(d + 1) +
         ", 'One'), (" + std::to_string(d + 3) + ", 'After')");
    auto trips = TripStore(db()).trips({0.0, 0.0, 50.0, 1}, kNow).value();
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].since, d * kDay);
    EXPECT_EQ(trips[0].until, (d + 3) * kDay);
    EXPECT_EQ(trips[0].nights, 2u);
    EXPECT_EQ(trips[0].name, "One");
}

TEST_F(Trips, RouteKeepsPointsBeyondTheHomeRadius) {
    // 10 km north of home is 10/6371 radians of latitude.
    const double ten_km = 10.0 / 6371.0 * 180.0 / 3.14159265358979323846;
    at(kMay1 + 1, std::nullopt, std::pair{0.0, 0.0});
    at(kMay1 + 2, std::nullopt, std::pair{ten_km, 0.0});
    at(kMay1 + 3, std::nullopt, std::pair{1.0, 1.0});
    at(kMay1 + 4);
    // With a radius of 0 the photo exactly at home is left out, as its distance is not greater
    // than 0. The photo without a position adds no stop, which leaves two.
    auto all = TripStore(db()).trip_route(kMay1, kMay1 + kDay, 0.0, 0.0, 0.0, 1.0).value();
    EXPECT_EQ(all.stops.size(), 2u);
    // The tiny margin puts the radius just past the second photo's 10 km, so only the one at 1, 1
    // remains.
    auto far = TripStore(db()).trip_route(kMay1, kMay1 + kDay, 0.0, 0.0, 10.0 + 1e-9, 1.0).value();
    ASSERT_EQ(far.stops.size(), 1u);
    EXPECT_EQ(far.stops[0].items, 1u);
    EXPECT_TRUE(TripStore(db()).trip_route(0, 631152000, 0.0, 0.0, 0.0, 1.0).value().stops.empty());
}

TEST(TripRoute, StopsAndPath) {
    const RoutePoint a{0, 10.0, 10.0};
    const RoutePoint b{kDay, 20.0, 20.0};
    // The first two points share a place and make one step in the path. Coming back to it later
    // reuses stop 0 instead of adding a third, so that stop has three items on two different days,
    // the first and the third.
    const Route r = compute_route({a, {10, 10.0, 10.0}, b, {2 * kDay, 10.0, 10.0}}, 25.0);
    ASSERT_EQ(r.stops.size(), 2u);
    EXPECT_EQ(r.path, (std::vector<std::size_t>{0, 1, 0}));
    EXPECT_EQ(r.stops[0].days, 2u);
    EXPECT_EQ(r.stops[0].items, 3u);
    EXPECT_EQ(r.stops[0].first, "1970-01-01");
    EXPECT_EQ(r.stops[0].last, "1970-01-03");
    EXPECT_EQ(day_text(-1), "1969-12-31");
    // Times before 1970 round down: the second before the epoch belongs to day -1, where plain
    // integer division would give day 0.
    EXPECT_EQ(day_of(-1), -1);
}

TEST_F(Trips, CameraNamesAreKeptPerConnection) {
    at(kMay1, "NIKON D750");
    at(kMay1 + 1, "NIKON D750");
    at(kMay1 + 2, "Nikon D750");
    at(kMay1 + 3, "Canon EOS R");
    at(kMay1 + 4, "Inc.");
    at(kMay1 + 5, "ILCE-7M3");
    // A photo in a folder of kind 'source' gives no row, so its camera is absent from the result
    // below.
    exec("INSERT INTO folders(path, kind) VALUES ('/src', 'source')");
    core::PhotoMeta m;
    m.camera = "GoPro HERO9";
    ASSERT_TRUE(
        PhotoStore(db()).upsert_photo(scalar("SELECT id FROM folders WHERE kind = 'source'"), "/src/x", 1, 1, m));
    auto c = test_writer(db());
    ASSERT_TRUE(sync_camera_names(*c));
    auto st = c->prepare("SELECT raw || '|' || name || '|' || vendor FROM camera_norm ORDER BY raw");
    std::vector<std::string> rows;
    while (st->step().value_or(false)) rows.push_back(st->text(0));
    // There is one row for each raw spelling: the repeated NIKON D750 appears once, and the two
    // spellings share a name and vendor. "Inc." gets no row, and a camera with no known vendor
    // gets an empty one. The order is by bytes, so NIKON sorts before Nikon.
    EXPECT_EQ(rows, (std::vector<std::string>{"Canon EOS R|Canon EOS R|Canon", "ILCE-7M3|Ilce 7M3|",
                                              "NIKON D750|Nikon D750|Nikon", "Nikon D750|Nikon D750|Nikon"}));
}

}  // namespace
}  // namespace vexlo::index
