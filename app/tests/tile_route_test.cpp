// The tile route and the tile service against a fake tile server on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/managed_state.hpp"
#include "vexlo/app/shell/media_routes.hpp"
#include "vexlo/geo/tiles.hpp"

namespace fs = std::filesystem;
using namespace vexlo;
using namespace vexlo::app;

namespace {

// Sends tile paths through the router to the media routes and on to the tile service in the shared
// app state, which answers from its disk folder or over HTTP from a local server that counts its
// requests. The fixture binds the server's port before it builds the service, because the
// service's base address contains that port, and registers the routes before a test asks for
// anything. A last test builds the service without the router, to look at requests that waited too
// long.
class TileRoute : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexlo-tiles-XXXXXX";
        dir = ::mkdtemp(tmpl);
        // The pattern takes digits only, so an address forwarded with a sign or a letter would not
        // match and could not produce a "png:" body.
        server.Get(R"(/(\d+)/(\d+)/(\d+)\.png)", [this](const httplib::Request& req, httplib::Response& res) {
            ++hits;
            const std::string name = req.matches[1].str() + "/" + req.matches[2].str() + "/" + req.matches[3].str();
            if (name == "5/5/5") return void(res.status = 500);
            if (name == "6/6/6") return res.set_content("", "image/png");
            res.set_content("png:" + name, "image/png");
        });
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        // The port is already bound here, so a request sent before this thread gets going still
        // finds an open port.
        listener = std::thread([this] { server.listen_after_bind(); });
        auto db = index::Db::open(dir / "vexlo.db");
        ASSERT_TRUE(db);
        state = std::make_shared<AppState>(*db);
        state->tiles = std::make_shared<geo::TileService>(dir / "tiles", std::make_shared<geo::HttpFetcher>(),
                                                          "http://127.0.0.1:" + std::to_string(port) + "/", 2);
        managed.manage(state);
        register_media_routes(router);
    }
    void TearDown() override {
        server.stop();
        listener.join();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Turns the router's callback into a blocking call. A missing answer is recorded as a failure
    // and comes back as status 0, which no test expects.
    SchemeResponse get(const std::string& path) {
        auto promise = std::make_shared<std::promise<SchemeResponse>>();
        auto future = promise->get_future();
        // The callback shares ownership of the promise, so an answer that arrives after the wait
        // has ended still has somewhere to go.
        router.handle(SchemeRequest{path, std::nullopt, {}},
                      [promise](SchemeResponse r) { promise->set_value(std::move(r)); });
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer for " << path;
            return status_response(0);
        }
        return future.get();
    }

    fs::path dir;
    httplib::Server server;
    int port = 0;
    std::thread listener;
    // Atomic because the server's handler raises it on another thread while the tests read it.
    std::atomic<int> hits{0};
    std::shared_ptr<AppState> state;
    ManagedState managed;
    // Built from managed, so it has to be declared after it; the state itself is added later, in
    // SetUp.
    SchemeRouter router{managed};
};

// Zoom z has 2^z tiles a side: at zoom 2 x runs from 0 to 3, so 2/4/0 is a 404, and at zoom 19 the
// last index is 524287. 256 does not fit in eight bits and must not wrap round to the valid 0/0/0.
// A plus sign and trailing segments are accepted, a minus sign is not.
TEST_F(TileRoute, AnswersByAddress) {
    const struct {
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"/tile/2/3/3", 200, "png:2/3/3"},
        {"/tile/+3/+1/+2", 200, "png:3/1/2"},
        {"/tile/3/1/2/extra", 200, "png:3/1/2"},
        {"/tile/0/0/0", 200, "png:0/0/0"},
        {"/tile/19/524287/524287", 200, "png:19/524287/524287"},
        {"/tile/20/0/0", 404, ""},
        {"/tile/2/4/0", 404, ""},
        {"/tile/256/0/0", 404, ""},
        {"/tile/3/1", 404, ""},
        {"/tile/3/-1/2", 404, ""},
        {"/tile/3/x/2", 404, ""},
        {"/tile/5/5/5", 502, ""},  // server error
        {"/tile/6/6/6", 502, ""},  // empty tile
    };
    for (const auto& c : cases) {
        auto r = get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        if (c.status == 200)
            EXPECT_EQ(r.headers, (decltype(r.headers){{"Content-Type", "image/png"},
                                                      {"Cache-Control", "public, max-age=86400"},
                                                      {"Access-Control-Allow-Origin", "*"}}));
        else
            EXPECT_TRUE(r.headers.empty()) << c.path;
    }
}

TEST_F(TileRoute, DiskFirstAndEmptyFilesRefetched) {
    EXPECT_EQ(get("/tile/4/1/1").status, 200);
    EXPECT_TRUE(fs::exists(dir / "tiles" / "4" / "1" / "1.png"));
    const int after_first = hits.load();
    EXPECT_EQ(get("/tile/4/1/1").body, "png:4/1/1");
    EXPECT_EQ(hits.load(), after_first);
    // Cuts the stored tile to zero bytes. It still exists, so existence alone must not count as a
    // hit: the next request has to go to the server exactly once more.
    std::ofstream(dir / "tiles" / "4" / "1" / "1.png", std::ios::trunc).close();
    EXPECT_EQ(get("/tile/4/1/1").body, "png:4/1/1");
    EXPECT_EQ(hits.load(), after_first + 1);
}

TEST_F(TileRoute, ServerGoneAnswers502) {
    server.stop();
    listener.join();
    // TearDown joins the listener, and joining a thread that was already joined throws, so an
    // empty thread takes its place.
    listener = std::thread([] {});
    EXPECT_EQ(get("/tile/7/1/1").status, 502);
}

TEST(TileServiceAlone, StaleJobsAreAnsweredFromDiskOnly) {
    char tmpl[] = "/tmp/vexlo-tiles-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    // No wait allowed: every job is stale by the time a worker takes it.
    geo::TileService tiles(dir, std::make_shared<geo::HttpFetcher>(), "http://127.0.0.1:9", 1,
                           std::chrono::nanoseconds(0));
    fs::create_directories(dir / "1" / "0");
    // Stored as zoom/x/y.png, the layout the service looks up, so ask(1, 0, 1) finds it.
    std::ofstream(dir / "1" / "0" / "1.png") << "cached";
    auto ask = [&](std::uint8_t z, std::uint32_t x, std::uint32_t y) {
        std::promise<geo::GeoResult<geo::Bytes>> p;
        auto f = p.get_future();
        tiles.request(z, x, y, [&p](geo::GeoResult<geo::Bytes> r) { p.set_value(std::move(r)); });
        return f.get();
    };
    auto cached = ask(1, 0, 1);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, "cached");
    // Nothing is stored for 1/0/0. The error text tells a request dropped for its age from one
    // that tried the network and failed.
    auto stale = ask(1, 0, 0);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().text(), "tile request went stale");
    fs::remove_all(dir);
}

}  // namespace
