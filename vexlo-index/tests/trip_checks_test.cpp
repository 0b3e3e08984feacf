// The trips computation over hand-made day items: runs of away days, nights,
// and the checks that drop wrong clocks, spikes and other people's cameras.
#include <gtest/gtest.h>

#include "vexlo/index/trips/trips.hpp"

namespace vexlo::index {
namespace {

constexpr std::int64_t kDaySeconds = 86400;
constexpr std::pair<double, double> kHome{52.52, 13.40};  // Berlin
constexpr std::pair<double, double> kLisbon{38.72, -9.14};
constexpr std::pair<double, double> kTokyo{35.68, 139.69};
// The base settings; TripRuns copies them and sets min_nights for its cases.
const TripSettings kSettings{kHome.first, kHome.second, 50, 0};

// Builds a list of day items; add() returns the object itself so that calls can be chained. The
// time is counted from the day number and the hour: day 100 at hour 12 gives 8,640,000 + 43,200 =
// 8,683,200. An empty position means the item says nothing about where it was taken.
struct Items {
    std::vector<DayItem> list;
    Items& add(std::int64_t day, std::optional<std::pair<double, double>> at, std::optional<std::uint32_t> camera = {},
               int hour = 12, bool video = false) {
        const std::int64_t t = day * kDaySeconds + hour * 3600;
        list.push_back({t, day, at, video, camera});
        return *this;
    }
};

// Keeps the order compute_trips returns, so the cases check the newest-first order as well as the
// dates.
std::vector<std::pair<std::string, std::string>> spans(const std::vector<Trip>& trips) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& t : trips) out.emplace_back(t.start, t.end);
    return out;
}

TEST(TripRuns, NightsGapsAndHomeDays) {
    const std::int64_t d = 19909;  // 2024-07-05
    struct Case {
        const char* what;
        Items items;
        std::uint32_t min_nights;
        std::vector<std::pair<std::string, std::string>> trips;
    };
    // One day has no nights, so asking for one night rejects it. A gap of five days keeps a run
    // together and a gap of eight splits it; the cases do not pin the limit between them. In the
    // case across years, 5 * 365 days back from 2024-07-05 lands on 2019-07-07, because two leap
    // days lie between.
    const Case cases[] = {
        {"one away day, no nights asked", Items{}.add(d, kLisbon), 0, {{"2024-07-05", "2024-07-05"}}},
        {"one away day, one night asked", Items{}.add(d, kLisbon), 1, {}},
        {"five days apart is one trip", Items{}.add(d, kLisbon).add(d + 5, kLisbon), 1, {{"2024-07-05", "2024-07-10"}}},
        {"eight days apart is two trips",
         Items{}.add(d, kLisbon).add(d + 8, kLisbon),
         0,
         {{"2024-07-13", "2024-07-13"}, {"2024-07-05", "2024-07-05"}}},
        {"a day at home ends the run",
         Items{}.add(d, kLisbon).add(d + 2, kHome).add(d + 3, kLisbon),
         0,
         {{"2024-07-08", "2024-07-08"}, {"2024-07-05", "2024-07-05"}}},
        {"newest first across years",
         Items{}.add(d - 5 * 365, kTokyo).add(d, kLisbon),
         0,
         {{"2024-07-05", "2024-07-05"}, {"2019-07-07", "2019-07-07"}}},
        {"no located items", Items{}.add(d, std::nullopt, 1), 0, {}},
    };
    for (const auto& c : cases) {
        TripSettings s = kSettings;
        s.min_nights = c.min_nights;
        EXPECT_EQ(spans(compute_trips(c.items.list, s)), c.trips) << c.what;
    }
}

TEST(TripRuns, ADayWithoutEvidenceKeepsTheRunAndCountsItsPhotos) {
    Items items;
    items.add(100, kLisbon).add(101, std::nullopt).add(101, std::nullopt, {}, 13, true).add(102, kLisbon);
    const auto trips = compute_trips(items.list, kSettings);
    ASSERT_EQ(trips.size(), 1u);
    // Nights run from the first day to the last, 102 - 100 = 2, while days counts only 100 and
    // 102, the days with a position. The unlocated photo and video of day 101 are still counted.
    // The span goes from midnight of day 100 to the midnight after day 102.
    EXPECT_EQ(trips[0].nights, 2u);
    EXPECT_EQ(trips[0].days, 2u);
    EXPECT_EQ(trips[0].photos, 3);
    EXPECT_EQ(trips[0].videos, 1);
    EXPECT_EQ(trips[0].since, 100 * kDaySeconds);
    EXPECT_EQ(trips[0].until, 103 * kDaySeconds);
}

TEST(TripChecks, TheCameraUsedOnFewerDaysLosesAnImpossiblePosition) {
    // Camera 0 at home on day 100, camera 1 about 3,000 km due north; neither
    // is a home camera (located at home on one day only).
    const std::pair<double, double> north{kHome.first + 27.0, kHome.second};
    struct Case {
        const char* what;
        int home_days, far_days, far_hour;
        bool trip;
    };
    // At the same hour the two cameras cannot both be right, and the one used on fewer days loses
    // its position: 3 days against 200. Five hours later the distance needs about 600 km/h, which
    // is accepted, so the far position stays and makes a trip.
    const Case cases[] = {
        {"the far camera is the rarer one", 200, 3, 12, false},
        {"the home camera is the rarer one", 3, 200, 12, true},
        {"five hours are enough for 3,000 km", 200, 3, 17, true},
    };
    for (const auto& c : cases) {
        Items items;
        items.add(100, kHome, 0u, 12).add(100, north, 1u, c.far_hour);
        // These items have no position and only raise the number of days a camera was used.
        // Counting starts at 1 because day 100 is already one day for both cameras.
        for (int i = 1; i < c.home_days; ++i) items.add(1000 + i, std::nullopt, 0u);
        for (int i = 1; i < c.far_days; ++i) items.add(2000 + i, std::nullopt, 1u);
        EXPECT_EQ(compute_trips(items.list, kSettings).size(), c.trip ? 1u : 0u) << c.what;
    }
}

TEST(TripChecks, ASpikeToTheOtherSideOfTheWorldIsDropped) {
    Items items;
    // Lisbon to Tokyo is about 11,000 km, here out on one day and back on the next. Dropping day
    // 12 also drops its unlocated item, but the run goes on across the gap: days 10, 11 and 13
    // make three days and 13 - 10 = 3 nights.
    items.add(10, kLisbon, 0u).add(11, kLisbon, 0u).add(12, kTokyo, 1u).add(12, std::nullopt).add(13, kLisbon, 0u);
    const auto trips = compute_trips(items.list, kSettings);
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].days, 3u);
    EXPECT_EQ(trips[0].nights, 3u);
    EXPECT_EQ(trips[0].photos, 3);  // the Tokyo day's two photos are left out
}

TEST(TripChecks, TwoDaysOfSpikeAreDroppedTogether) {
    Items items;
    // One camera took all four items, so the comparison of two cameras cannot settle this; the
    // jump out and back has to be seen over two days.
    items.add(10, kLisbon, 0u).add(11, kTokyo, 0u).add(12, kTokyo, 0u).add(13, kLisbon, 0u);
    const auto trips = compute_trips(items.list, kSettings);
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].days, 2u);
    EXPECT_EQ(trips[0].photos, 2);
}

TEST(TripChecks, ASmallFarGroupTooFastFromItsNeighbourIsDropped) {
    // Five days in Lisbon, then Tokyo three days later: 11,000 km in 3 days.
    Items items;
    // The gap from day 14 to day 17 is short enough to keep a run together, so without the check
    // the trip would end in Tokyo on day 17. The single far day goes, not the five in Lisbon, and
    // makes no trip of its own.
    for (int d = 10; d < 15; ++d) items.add(d, kLisbon, 0u);
    items.add(17, kTokyo, 0u);
    const auto trips = compute_trips(items.list, kSettings);
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].end, day_text(14));
    EXPECT_EQ(trips[0].days, 5u);
}

TEST(TripChecks, OnlyAnotherPersonsCameraMakesNoTrip) {
    Items items;
    for (int d = 0; d < 5; ++d) items.add(d, kHome, 0u);  // camera 0 is a home camera
    items.add(10, kLisbon, 1u).add(11, kLisbon, 1u);
    EXPECT_TRUE(compute_trips(items.list, kSettings).empty());
    // One located photo from the home camera during the run is enough to make it a trip.
    items.add(11, kLisbon, 0u, 14);
    EXPECT_EQ(compute_trips(items.list, kSettings).size(), 1u);
}

TEST(Home, TheCellWithTheMostDaysWins) {
    Items items;
    // The latitudes 52.52, 52.53 and 52.54 take 100 days each, so the result lies on the middle
    // one, 52.53.
    for (int d = 0; d < 300; ++d) items.add(d, std::pair{52.52 + (d % 3) * 0.01, 13.41});
    // Lisbon has more items, 40 * 10 = 400 against 300, but fewer days, 40 against 300. Counting
    // items instead of days would choose Lisbon.
    for (int d = 400; d < 440; ++d)
        for (int k = 0; k < 10; ++k) items.add(d, kLisbon, {}, k);
    const auto home = infer_home(items.list);
    ASSERT_TRUE(home);
    EXPECT_NEAR(home->first, 52.53, 1e-9);
    EXPECT_NEAR(home->second, 13.41, 1e-9);
    // Without a located item there is no home to infer.
    EXPECT_FALSE(infer_home(Items{}.add(1, std::nullopt, 0u).list));
}

}  // namespace
}  // namespace vexlo::index
