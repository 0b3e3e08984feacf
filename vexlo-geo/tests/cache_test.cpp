// The place cache on a real SQLite file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "vexlo/geo/cache.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vexlo::geo;

// Opens PlaceCache on a database file in a temporary folder of each test's own, then checks what
// survives reopening and how damage is handled. exec() goes around the cache with a separate
// connection, to write rows that the tests do not get from put(). Tests that tamper with the file
// first let go of the cache that has it open.
class CacheFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it has to be a writable array.
        char tmpl[] = "/tmp/vexlo-places-XXXXXX";
        dir = ::mkdtemp(tmpl);
        file = dir / "places.db";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A statement run on a connection of the test's own.
    void exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
        // The message is allocated by SQLite and must be freed by it; on success it is null, which
        // sqlite3_free accepts.
        sqlite3_free(msg);
        sqlite3_close(db);
    }
    fs::path dir, file;
};

TEST_F(CacheFile, StoresPlacesNothingHereAndSearches) {
    {
        auto cache = PlaceCache::open(file);
        ASSERT_TRUE(cache) << cache.error().log_form();
        // An empty outer optional means the key is unknown. A key stored with nullopt gives an
        // outer optional that holds an empty Hit.
        EXPECT_EQ(cache->get("a|en").value(), std::optional<PlaceCache::Hit>());
        ASSERT_TRUE(cache->put("nothing|en", std::nullopt));
        ASSERT_TRUE(cache->put("a|en", Place{"Old", "Town"}));
        // The second put replaces the whole row: reading it back below shows no trace of "Old".
        ASSERT_TRUE(cache->put("a|en", Place{std::nullopt, "Berlin, Germany"}));
        std::string big(5 << 20, '\0');
        // The bytes run through all 256 values, beginning with a zero byte, so storing them as
        // zero-terminated text would show.
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
        ASSERT_TRUE(cache->put_search("lisbon|en", big));
        auto back = cache->get_search("lisbon|en");
        ASSERT_TRUE(back && *back);
        EXPECT_TRUE(**back == big);
        EXPECT_EQ(cache->get_search("porto|en").value(), std::optional<Bytes>());
    }
    // A found value of 2 reads back as nothing here, even with both texts filled in.
    exec("INSERT INTO places (key, found, landmark, locality, fetched_at) VALUES ('two', 2, 'X', 'Y', 0)");
    auto again = PlaceCache::open(file);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again->get("nothing|en"), std::optional<PlaceCache::Hit>(PlaceCache::Hit()));
    EXPECT_EQ(*again->get("two"), std::optional<PlaceCache::Hit>(PlaceCache::Hit()));
    EXPECT_EQ(*again->get("a|en"), std::optional<PlaceCache::Hit>(Place{std::nullopt, "Berlin, Germany"}));
}

TEST_F(CacheFile, ADamagedFileIsMovedAsideAndMadeAnew) {
    std::ofstream(file) << std::string(4096, 'x');
    auto cache = PlaceCache::open(file);
    ASSERT_TRUE(cache) << cache.error().log_form();
    ASSERT_TRUE(cache->put("k", Place{"L", std::nullopt}));
    EXPECT_TRUE(fs::exists(dir / "places.db.damaged"));
    EXPECT_EQ(fs::file_size(dir / "places.db.damaged"), 4096u);

    // A second damage keeps the first file aside.
    cache = PlaceCache::open(dir / "other.db");  // lets go of places.db
    // The file being overwritten is the healthy one made above; places.db.damaged is already
    // taken, hence the -2.
    std::ofstream(file, std::ios::trunc) << std::string(4096, 'y');
    ASSERT_TRUE(PlaceCache::open(file));
    EXPECT_TRUE(fs::exists(dir / "places.db.damaged-2"));
}

TEST_F(CacheFile, DamageFoundInUseStartsANewFile) {
    // Creates the tables and closes again, so that exec() has a places table to fill.
    ASSERT_TRUE(PlaceCache::open(file));
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
        "INSERT INTO places SELECT '52.' || i || ',13.3777|en', 1, 'Gate ' || i, 'Berlin', 0 FROM n");
    // The first page (header and schema) stays whole; the rows and the index are lost.
    const auto size = fs::file_size(file);
    ASSERT_GT(size, 16u * 4096);
    {
        // Opening for both in and out keeps the existing content; out alone would empty the file
        // and lose the first page.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096);
        f << std::string(size - 4096, '\xff');
    }
    // Opening succeeds because header and schema are readable; the damage comes to light in get().
    auto cache = PlaceCache::open(file);
    ASSERT_TRUE(cache) << cache.error().log_form();
    auto got = cache->get("52.17,13.3777|en");
    ASSERT_TRUE(got) << got.error().log_form();
    EXPECT_EQ(*got, std::optional<PlaceCache::Hit>());  // asked again, not failed for good
    EXPECT_EQ(fs::file_size(dir / "places.db.damaged"), size);
    // The same cache object goes on working with the new file, without being reopened.
    ASSERT_TRUE(cache->put("52.17,13.3777|en", Place{"Gate 17", "Berlin"}));
    EXPECT_EQ(*cache->get("52.17,13.3777|en"), std::optional<PlaceCache::Hit>(Place{"Gate 17", "Berlin"}));
}

TEST_F(CacheFile, OpeningFailsWhenNothingCanBeMade) {
    // With a plain file where the folder should be, no database can be created below it.
    std::ofstream(dir / "plain") << "a file, not a folder";
    auto cache = PlaceCache::open(dir / "plain" / "places.db");
    ASSERT_FALSE(cache);
    EXPECT_EQ(cache.error().kind(), GeoError::Kind::Io);
}

}  // namespace
