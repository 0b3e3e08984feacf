// The tile service with a fake fetcher and a fake clock, on a real tile folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "geo_fakes.hpp"
#include "vexlo/geo/tiles.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vexlo::geo;
using namespace std::chrono_literals;
using fakes::FakeClock;
using fakes::FakeFetcher;

// Runs a TileService over a fresh temporary folder per test, with a fake fetcher that answers "png
// " plus the URL, or nothing for tile 6/6/6. Tests ask for tiles through futures and compare the
// answers with the fetch count and the files on disk. The fetcher and the service share one fake
// clock, so queue ages change only when a test advances it. Tests that need a queue use one worker
// and hold its fetch, which keeps later requests waiting.
class Tiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
        // literal.
        char tmpl[] = "/tmp/vexlo-tilesvc-XXXXXX";
        dir = ::mkdtemp(tmpl);
        fetcher = std::make_shared<FakeFetcher>(clock, [](const std::string& url) -> GeoResult<Bytes> {
            if (url.ends_with("/6/6/6.png")) return Bytes();
            return "png " + url;
        });
    }
    void TearDown() override { fs::remove_all(dir); }

    std::unique_ptr<TileService> service(fs::path folder, unsigned workers = 2) {
        return std::make_unique<TileService>(folder, fetcher, "http://tiles.test/", workers, TileService::kMaxWait,
                                             clock);
    }
    // The callback's result.
    static std::future<GeoResult<Bytes>> ask(TileService& tiles, std::uint8_t z, std::uint32_t x, std::uint32_t y) {
        // The callback may run after this function has returned, so it shares ownership of the
        // promise. A second call would throw, since a promise takes one value.
        auto p = std::make_shared<std::promise<GeoResult<Bytes>>>();
        auto f = p->get_future();
        tiles.request(z, x, y, [p](GeoResult<Bytes> r) { p->set_value(std::move(r)); });
        return f;
    }

    fs::path dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeFetcher> fetcher;
};

TEST_F(Tiles, FetchesStoresAndServesFromDisk) {
    auto tiles = service(dir / "tiles");
    // 524287 is 2^19 - 1, the last column and row at zoom 19.
    auto first = ask(*tiles, 19, 524287, 524287).get();
    ASSERT_TRUE(first) << first.error().log_form();
    EXPECT_EQ(*first, "png http://tiles.test/19/524287/524287.png");
    const fs::path file = dir / "tiles" / "19" / "524287" / "524287.png";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), first->size());
    EXPECT_EQ(ask(*tiles, 19, 524287, 524287).get(), first);
    EXPECT_EQ(fetcher->count(), 1u);
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(e.path().extension(), ".png") << "left behind: " << e.path();

    // An empty file counts as missing.
    std::ofstream(file, std::ios::trunc).close();
    EXPECT_EQ(ask(*tiles, 19, 524287, 524287).get(), first);
    EXPECT_EQ(fetcher->count(), 2u);

    auto empty = ask(*tiles, 6, 6, 6).get();
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().log_form(), "network: empty tile");
    EXPECT_FALSE(fs::exists(dir / "tiles" / "6" / "6" / "6.png"));
}

TEST_F(Tiles, BadAddressesAnswerAtOnce) {
    auto tiles = service(dir / "tiles");
    // Zoom 3 has 2^3 = 8 columns and rows, 0 to 7, so 8 is the first one outside; zoom 0 has only
    // tile 0/0.
    const struct {
        std::uint8_t z;
        std::uint32_t x, y;
    } bad[] = {{20, 0, 0}, {3, 8, 0}, {3, 0, 8}, {0, 1, 0}, {255, 0, 0}};
    for (const auto& b : bad) {
        auto f = ask(*tiles, b.z, b.x, b.y);
        ASSERT_EQ(f.wait_for(0s), std::future_status::ready);  // on the asking thread
        auto r = f.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), vexlo::geo::bad_tile(b.z, b.x, b.y));
    }
    EXPECT_TRUE(ask(*tiles, 0, 0, 0).get());
    EXPECT_EQ(fetcher->count(), 1u);
}

TEST_F(Tiles, JobsQueuedTooLongAreServedFromDiskOnly) {
    fs::create_directories(dir / "tiles" / "2" / "1");
    std::ofstream(dir / "tiles" / "2" / "1" / "1.png") << "cached";
    auto tiles = service(dir / "tiles", 1);
    fetcher->hold("/1/0/0.png");
    auto busy = ask(*tiles, 1, 0, 0);
    // The only worker must be inside this fetch before the clock moves, or the busy request could
    // itself age in the queue.
    fetcher->wait_until_holding();
    auto stale = ask(*tiles, 2, 3, 3);
    auto on_disk = ask(*tiles, 2, 1, 1);
    // The two requests queued above are now 3.5 s old, while the next one starts at age zero.
    clock->advance(3500ms);
    auto fresh_enough = ask(*tiles, 2, 2, 2);
    fetcher->release();

    EXPECT_TRUE(busy.get());
    auto r = stale.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().log_form(), "network: tile request went stale");
    EXPECT_EQ(on_disk.get(), GeoResult<Bytes>("cached"));
    EXPECT_TRUE(fresh_enough.get());
    // The two fetches are the held one and the fresh one.
    EXPECT_EQ(fetcher->count(), 2u);
}

TEST_F(Tiles, AnUnwritableFolderStillAnswersFromTheNetwork) {
    // A regular file where the folder should be makes storing fail whatever the user's
    // permissions.
    std::ofstream(dir / "not-a-folder") << "x";
    auto tiles = service(dir / "not-a-folder");
    for (int round = 0; round < 2; ++round) EXPECT_TRUE(ask(*tiles, 1, 1, 1).get());
    EXPECT_EQ(fetcher->count(), 2u);
}

TEST_F(Tiles, StoppingAnswersEveryQueuedJob) {
    auto tiles = service(dir / "tiles", 1);
    fetcher->hold("/1/0/0.png");
    auto busy = ask(*tiles, 1, 0, 0);
    fetcher->wait_until_holding();
    auto queued = ask(*tiles, 1, 1, 1);
    // Destruction may wait for the held worker, so it runs on another thread while this one goes
    // on to release the fetch.
    std::thread stopper([&] { tiles.reset(); });
    auto r = queued.get();  // answered before the worker is let go
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().log_form(), "io: tile service stopped");
    fetcher->release();
    stopper.join();
    EXPECT_TRUE(busy.get());
}

}  // namespace
