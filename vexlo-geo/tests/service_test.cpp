// Reverse geocoding and place search of the place service, over a fake fetcher
// and a fake clock, with the real place cache.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <thread>

#include "geo_fakes.hpp"
#include "vexlo/geo/service.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vexlo::geo;
using namespace std::chrono_literals;
using fakes::FakeClock;
using fakes::FakeFetcher;

// Drives PlaceService with scripted answers and a clock that moves only when told to, while
// results are kept in a real SQLite file. A lookup goes to the cache first, then to the geocoder,
// then to the landmark service; a search asks the geocoder alone. Tests set bodies by URL part,
// call the service, and then judge it by the results, the logged requests and the rows in the
// file. Service and fetcher share one clock, so waits and request times add up on the same time
// line.
constexpr const char* kBerlinReverse =
    R"j({"address":{"road":"Pariser Platz","city":"Berlin","state":"Berlin","country":"Germany"}})j";
// The nearer title comes second, so taking the first entry would give the wrong landmark.
constexpr const char* kBerlinLandmarks =
    R"j({"query":{"geosearch":[{"title":"Pariser Platz","dist":80},{"title":"Brandenburg Gate","dist":12.5}]}})j";
constexpr const char* kNoLandmarks = R"j({"query":{"geosearch":[]}})j";
constexpr const char* kLisbonSearch =
    R"j([{"osm_type":"relation","osm_id":5400890,"boundingbox":["38.69","38.80","-9.23","-9.09"],
         "display_name":"Lisboa, Portugal","name":"Lisboa","addresstype":"city","importance":0.7}])j";

// Owns the scripted answers, the fakes and the service under test. The fetcher calls back into
// answer() from whichever thread makes a request.
class Places : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexlo-placesvc-XXXXXX";
        dir = ::mkdtemp(tmpl);
        fetcher = std::make_shared<FakeFetcher>(clock, [this](const std::string& url) { return answer(url); });
        auto cache = PlaceCache::open(dir / "places.db");
        ASSERT_TRUE(cache);
        // The cache moves into the service. {lang} is replaced by a language code, and the slash
        // ending the geocoder address is not doubled in the URLs.
        service = std::make_unique<PlaceService>(fetcher, std::move(*cache),
                                                 PlaceEndpoints{"http://geo/", "http://wiki/{lang}"}, clock);
    }
    void TearDown() override {
        // The service holds the cache, so it goes first and the database is closed before its
        // folder is deleted.
        service.reset();
        fs::remove_all(dir);
    }

    GeoResult<Bytes> answer(const std::string& url) {
        std::lock_guard lock(mu);
        // The map is searched in alphabetical order of its parts, so if two parts match a URL, the
        // alphabetically first one answers, not the one set last.
        for (const auto& [part, body] : bodies)
            if (url.find(part) != std::string::npos) {
                // A body beginning with FAIL becomes a network error that carries the whole body
                // as its text.
                if (body.starts_with("FAIL")) return geo_fail(GeoError::network(body));
                return body;
            }
        // Without a scripted body, each kind of request gets an answer that finds nothing rather
        // than an error.
        if (url.find("/reverse?") != std::string::npos) return Bytes(R"j({"error":"Unable to geocode"})j");
        if (url.find("/search?") != std::string::npos) return Bytes("[]");
        return Bytes(kNoLandmarks);
    }
    void set(const std::string& url_part, std::string body) {
        std::lock_guard lock(mu);
        // Setting the same part again replaces its body, which lets a test change an answer
        // halfway through.
        bodies[url_part] = std::move(body);
    }
    std::vector<std::string> urls() const {
        std::vector<std::string> out;
        for (const auto& l : fetcher->log()) out.push_back(l.url);
        return out;
    }
    // Counts through a second connection, while the service still has the file open. A table name
    // cannot be a bound parameter, so it is joined into the text.
    std::int64_t rows(const char* table) {
        sqlite3* db = nullptr;
        sqlite3_open(dir.string().append("/places.db").c_str(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM ") + table).c_str(), -1, &st, nullptr);
        sqlite3_step(st);
        const std::int64_t n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return n;
    }
    void exec(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open(dir.string().append("/places.db").c_str(), &db);
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    fs::path dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeFetcher> fetcher;
    std::unique_ptr<PlaceService> service;
    // Guards bodies, since answer() may run on several threads at once.
    std::mutex mu;
    std::map<std::string, std::string> bodies;
};

TEST_F(Places, BerlinIsNamedOnceAndThenAnsweredFromTheCache) {
    set("lat=52.51630", kBerlinReverse);
    set("gscoord=52.51630", kBerlinLandmarks);
    const Place berlin{"Brandenburg Gate", "Berlin, Germany"};
    // The second round must come from the cache: the URL list below still holds one request of
    // each kind.
    for (int round = 0; round < 2; ++round) {
        auto got = service->place_for("en", 52.5163, 13.3777);
        ASSERT_TRUE(got) << got.error().log_form();
        EXPECT_EQ(*got, berlin);
    }
    // Requests carry five decimals, while the cache key has four. The geocoder is asked first.
    EXPECT_EQ(urls(), (std::vector<std::string>{
                          "http://geo/reverse?format=jsonv2&lat=52.51630&lon=13.37770&zoom=14&addressdetails=1"
                          "&accept-language=en",
                          "http://wiki/en/w/api.php?action=query&list=geosearch&gscoord=52.51630%7C13.37770"
                          "&gsradius=200&gslimit=10&format=json&formatversion=2",
                      }));
    // One key per position and accept text, rounded to four decimals.
    auto near = service->place_for_background("en", 52.51632, 13.37768);
    // 52.51632 and 13.37768 round to the key 52.5163,13.3777, so the background lookup finds the
    // entry made by the interactive ones.
    ASSERT_TRUE(near);
    EXPECT_EQ(*near, berlin);
    EXPECT_EQ(fetcher->count(), 2u);
}

TEST_F(Places, PositionsAreWrittenWithAPointUnderACommaDecimalLocale) {
    // The comma locale is in force while this object lives. Number formatting that follows the
    // locale would write 52,51630 here.
    fakes::CommaDecimals comma;
    ASSERT_TRUE(comma.active()) << "no comma-decimal locale could be made";
    set("lat=52.51630", kBerlinReverse);
    set("gscoord=52.51630", kBerlinLandmarks);
    auto got = service->place_for("en", 52.5163, 13.3777);
    ASSERT_TRUE(got) << got.error().log_form();
    EXPECT_EQ(*got, (Place{"Brandenburg Gate", "Berlin, Germany"}));
    const auto asked = urls();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("lat=52.51630&lon=13.37770&"), std::string::npos) << asked[0];
    EXPECT_NE(asked[1].find("gscoord=52.51630%7C13.37770&"), std::string::npos) << asked[1];
    EXPECT_EQ(place_key(-52.5163, 13.3777), "-52.5163,13.3777");
}

TEST_F(Places, InvalidPositionsAreNullWithoutARequestOrARow) {
    const double inf = std::numeric_limits<double>::infinity();
    for (auto [lat, lon] : {std::pair{90.0001, 0.0}, {inf, 0.0}, {0.0, std::nan("")}, {0.0, -180.5}}) {
        // An invalid position is a success without a place, not an error.
        auto got = service->place_for("en", lat, lon);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, std::nullopt);
    }
    EXPECT_EQ(fetcher->count(), 0u);
    EXPECT_EQ(rows("places"), 0);
    EXPECT_TRUE(service->place_for("en", 90.0, 180.0));  // the bounds are valid
    // Both bounds are accepted, so this lookup goes out: one reverse request and one for
    // landmarks.
    EXPECT_EQ(fetcher->count(), 2u);
}

TEST_F(Places, LandmarksInTheLanguageThenInEnglish) {
    set("lat=48.85800", R"j({"address":{"city":"Paris","country":"France"}})j");
    set("wiki/en/w/api.php?action=query&list=geosearch&gscoord=48.85800",
        R"j({"query":{"geosearch":[{"title":"Eiffel Tower (Paris)","dist":40}]}})j");
    auto got = service->place_for("de-CH,de;q=0.9", 48.858, 2.2945);
    ASSERT_TRUE(got) << got.error().log_form();
    EXPECT_EQ(*got, (Place{"Eiffel Tower", "Paris, France"}));
    const auto asked = urls();
    ASSERT_EQ(asked.size(), 3u);
    // The geocoder gets the whole accept text, with its comma encoded. The landmark address takes
    // only the code, de, and en follows after de found nothing.
    EXPECT_NE(asked[0].find("&accept-language=de-CH%2Cde"), std::string::npos) << asked[0];
    EXPECT_TRUE(asked[1].starts_with("http://wiki/de/w/api.php?")) << asked[1];
    EXPECT_TRUE(asked[2].starts_with("http://wiki/en/w/api.php?")) << asked[2];

    // English has no second edition to ask.
    set("lat=1.00000", R"j({"address":{"country":"Nowhere"}})j");
    ASSERT_TRUE(service->place_for("en", 1, 1));
    // Three requests from before plus two: one reverse and one landmark request, though that one
    // found nothing.
    EXPECT_EQ(fetcher->count(), 5u);
}

TEST_F(Places, OpenSeaIsRememberedAsNothingHere) {
    for (int round = 0; round < 2; ++round) {
        auto got = service->place_for("en", 30, -40);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, std::nullopt);
    }
    // Both requests belong to the first round. Finding nothing is stored as a row, and that row
    // answers the second.
    EXPECT_EQ(fetcher->count(), 2u);
    EXPECT_EQ(rows("places"), 1);
}

TEST_F(Places, FailedRequestsStoreNothingAndAreAskedAgain) {
    set("lat=52.51630", kBerlinReverse);
    set("gscoord=52.51630", "FAIL landmarks down");
    for (int round = 0; round < 2; ++round) {
        auto got = service->place_for("en", 52.5163, 13.3777);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().log_form(), "network: FAIL landmarks down");
    }
    // Two requests in each round: the reverse answer succeeded but is not kept on its own, so a
    // retry begins with it again.
    EXPECT_EQ(fetcher->count(), 4u);
    EXPECT_EQ(rows("places"), 0);

    set("lat=52.51630", "FAIL geocoder down");
    auto got = service->place_for("en", 52.5163, 13.3777);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), GeoError::Kind::Network);
    EXPECT_EQ(fetcher->count(), 5u);  // no landmark request after a failed reverse one
}

TEST_F(Places, GeocoderRequestsAreSpacedByOnePointOneSeconds) {
    // Each request moves the clock by 300 ms, which separates its start from its end.
    fetcher->set_duration(300ms);
    set("lat=2.00000", "FAIL once");
    ASSERT_TRUE(service->place_for("en", 1, 1));
    ASSERT_FALSE(service->place_for("en", 2, 2));  // a failed request counts too
    ASSERT_TRUE(service->search("Lisbon", "en"));
    ASSERT_TRUE(service->place_for_background("en", 3, 3));
    ASSERT_TRUE(service->place_for("en", 1, 1));  // cached: no request, no wait

    std::vector<Instant> starts;
    for (const auto& l : fetcher->log())
        if (l.url.starts_with("http://geo/")) starts.push_back(l.at);
    // The four are position 1, the failed position 2, the search and the background lookup of
    // position 3. All of them share one spacing.
    ASSERT_EQ(starts.size(), 4u);
    // The pause runs from the end of a request to the start of the next: one that starts at 0 ends
    // at 300 ms, and the next starts at 1400 ms. A landmark request in between uses up part of the
    // pause.
    for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i] - (starts[i - 1] + 300ms), 1100ms) << i;
    // The last request is the landmark one for position 3, so the cached lookup after it sent
    // nothing.
    EXPECT_EQ(fetcher->log().back().url.find("http://wiki/"), 0u);
}

TEST_F(Places, ANewerInteractiveLookupSupersedesAWaitingOne) {
    fetcher->hold("lat=10.00000");
    auto run = [this](double at, bool interactive) {
        // std::launch::async forces a thread of its own; a deferred call would not start until
        // get(), and the waits below would never end. The values are copied because run's
        // parameters are gone by the time the task uses them.
        return std::async(std::launch::async, [=, this] {
            return interactive ? service->place_for("en", at, at) : service->place_for_background("en", at, at);
        });
    };
    auto running = run(10, true);
    // From here on the first lookup is stuck inside its geocoder request, so the ones started next
    // have to wait.
    fetcher->wait_until_holding();
    auto background = run(13, false);
    // Interactive lookups raise the generation and the background one does not: running makes it 1
    // and this one 2. Waiting for 2 makes sure that older is registered before newer starts.
    auto older = run(11, true);
    while (service->generation() < 2) std::this_thread::yield();
    auto newer = run(12, true);
    while (service->generation() < 3) std::this_thread::yield();
    // Released only after newer has registered; any earlier and older could get its turn before
    // being superseded.
    fetcher->release();

    EXPECT_TRUE(running.get());
    // Only the waiting interactive lookup is given up. The one already under way and the
    // background one still finish.
    auto superseded = older.get();
    ASSERT_FALSE(superseded);
    EXPECT_EQ(superseded.error().log_form(), "superseded by a newer lookup");
    EXPECT_TRUE(newer.get());
    EXPECT_TRUE(background.get());
    for (const auto& url : urls()) EXPECT_EQ(url.find("lat=11.00000"), std::string::npos) << url;
    // Positions 10, 12 and 13 take two requests each; position 11 never sent one.
    EXPECT_EQ(fetcher->count(), 6u);
}

TEST_F(Places, AnswersThatCannotBeKeptAreStillGiven) {
    // The triggers make inserts fail while reading still works, so the cache opens and answers but
    // keeps nothing.
    exec(
        "CREATE TRIGGER full_places BEFORE INSERT ON places BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"
        "CREATE TRIGGER full_searches BEFORE INSERT ON searches BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
    set("lat=52.51630", kBerlinReverse);
    set("gscoord=52.51630", kBerlinLandmarks);
    set("q=Lisbon", kLisbonSearch);
    for (int round = 0; round < 2; ++round) {
        auto place = service->place_for("en", 52.5163, 13.3777);
        ASSERT_TRUE(place) << place.error().log_form();
        EXPECT_EQ(*place, (Place{"Brandenburg Gate", "Berlin, Germany"}));
        auto found = service->search("Lisbon", "en");
        ASSERT_TRUE(found) << found.error().log_form();
        EXPECT_EQ(found->size(), 1u);
    }
    // Each round asks three times, for the reverse answer, the landmarks and the search, because
    // the first round could not be stored.
    EXPECT_EQ(fetcher->count(), 6u);
}

TEST_F(Places, SearchesShareOneEntryPerLowerCaseName) {
    set("q=Lisbon", kLisbonSearch);
    set("q=lisbon", kLisbonSearch);
    // A name of blanks alone gives an empty list at once, without a request.
    auto blank = service->search(" \t ", "en");
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->empty());
    EXPECT_EQ(fetcher->count(), 0u);

    // The first query is trimmed and sent with its capital. The other two find its entry, since
    // the cache key is in lower case.
    for (const char* query : {" Lisbon ", "lisbon", "LISBON"}) {
        auto got = service->search(query, "pt-PT,en");
        ASSERT_TRUE(got) << query;
        ASSERT_EQ(got->size(), 1u) << query;
        EXPECT_EQ((*got)[0].key, "relation/5400890");
    }
    const auto log = fetcher->log();
    ASSERT_EQ(log.size(), 1u);
    // Searches go through get_slow, which has the longer time limit.
    EXPECT_TRUE(log[0].slow);
    EXPECT_EQ(log[0].url,
              "http://geo/search?format=jsonv2&q=Lisbon&limit=8&polygon_geojson=1"
              "&polygon_threshold=0.0005&accept-language=pt-PT%2Cen");

    // Nothing found is not kept: the name is asked again.
    for (int round = 0; round < 2; ++round) EXPECT_TRUE(service->search("Atlantis", "en"));
    // One request for Lisbon and two for Atlantis.
    EXPECT_EQ(fetcher->count(), 3u);
    EXPECT_EQ(rows("searches"), 1);

    set("q=Porto", "FAIL unreachable");
    auto failed = service->search("Porto", "en");
    // A failed request is reported as an error, unlike a search that finds nothing.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), GeoError::Kind::Network);
}

}  // namespace
